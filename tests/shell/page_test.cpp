/*
 * Calls the page files, the context builder and the bridge's address and token functions directly
 * and checks their results. Page tables come from test::PageTable, except one made by hand from
 * bytes that must fail to decompress. The icon test needs VARNOTH_TEST_FIXTURES to be set. The
 * token test sets and then removes VARNOTH_BRIDGE_TOKEN in its own process, so an inherited value
 * is gone afterwards.
 */
#include <gtest/gtest.h>

#include "shell/automation_bridge.h"
#include "shell/context.h"
#include "shell/page_fixture.h"
#include "support/test_support.h"

namespace {

TEST(PageFiles, ServesEachFileDecompressedWithItsContentType) {
  // The 100,000 equal characters compress to a tiny fraction of their size, so the served body is
  // far larger than the stored one.
  test::PageTable table({{"/index.html", "<!doctype html><div id=root></div>"},
                         {"/assets/index-abc.js", std::string(100000, 'x')},
                         {"/assets/index-abc.css", ":root{}"}});
  shell::PageFiles files(table.files());
  ASSERT_TRUE(files.check().ok());
  // Sizes are those before compression: 15 + 13 + 6 = 34 characters for the document and 7 for
  // `:root{}`. `/` has to give the same document as `/index.html`.
  struct Case {
    const char* path;
    const char* type;
    std::size_t size;
  } cases[] = {{"/", "text/html; charset=utf-8", 34},
               {"/index.html", "text/html; charset=utf-8", 34},
               {"/assets/index-abc.js", "text/javascript; charset=utf-8", 100000},
               {"/assets/index-abc.css", "text/css; charset=utf-8", 7}};
  for (const auto& c : cases) {
    auto asset = files.find(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
    EXPECT_EQ(asset->body.size(), c.size) << c.path;
  }
  // Paths match exactly, case included; a miss finds nothing instead of falling back to the
  // document.
  EXPECT_FALSE(files.find("/assets/missing.js"));
  EXPECT_FALSE(files.find("/Index.html"));
}

TEST(PageFiles, ContextBuildFailsOnADamagedTableOrMissingDocument) {
  const unsigned char garbage[] = {0xff, 0xfe, 0x00, 0x13, 0x37};
  const shell::EmbeddedFile damaged[] = {{"/index.html", garbage, sizeof garbage}};
  EXPECT_THROW(shell::build_context(damaged, {}), std::runtime_error);
  // This table holds a properly compressed file, so what makes the build throw is the lack of
  // `/index.html`.
  test::PageTable no_document({{"/assets/a.js", "1"}});
  EXPECT_THROW(shell::build_context(no_document.files(), {}), std::runtime_error);
  test::PageTable page({{"/index.html", "<html></html>"}});
  // The page is the same as in the icon test below, which builds, so the throw comes from the icon
  // bytes.
  const unsigned char not_png[] = {'n', 'o', 'p', 'e'};
  EXPECT_THROW(shell::build_context(page.files(), not_png), std::runtime_error);
}

TEST(PageFiles, WindowIconIsDecodedToRgbaPixels) {
  const char* fixtures = std::getenv("VARNOTH_TEST_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  std::string png = test::read_file(std::filesystem::path(fixtures) / "../../icons/32x32.png");
  ASSERT_FALSE(png.empty());
  test::PageTable page({{"/index.html", "<html></html>"}});
  auto context = shell::build_context(
      page.files(), {reinterpret_cast<const unsigned char*>(png.data()), png.size()});
  ASSERT_TRUE(context.icon);
  EXPECT_EQ(context.icon->width, 32);
  EXPECT_EQ(context.icon->height, 32);
  // Four bytes a pixel: 32 x 32 x 4 = 4096.
  EXPECT_EQ(context.icon->rgba.size(), 4096u);
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Varnoth");
}

TEST(BridgeAddress, AcceptsLoopbackOnly) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080}, {"127.9.9.9:0", "127.9.9.9", 0}, {"localhost:1", "localhost", 1},
      {"[::1]:65535", "::1", 65535},         {"0.0.0.0:80", nullptr, 0},      {"192.168.1.4:80", nullptr, 0},
      {"example.com:80", nullptr, 0},        {"127.0.0.1", nullptr, 0},       {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:-1", nullptr, 0},          {":80", nullptr, 0},             {"[::]:80", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto address = shell::parse_bridge_address(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(address.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(address.ok()) << c.text << ": " << address.error();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST(BridgeAddress, TokenComesFromTheEnvironmentOrIsRandom) {
  ::setenv("VARNOTH_BRIDGE_TOKEN", "fixed-token", 1);
  EXPECT_EQ(shell::bridge_token(), "fixed-token");
  ::unsetenv("VARNOTH_BRIDGE_TOKEN");
  // With the variable unset, each call makes a new token of 16 random bytes as 32 lowercase hex
  // digits, so a caller has to keep the one it got.
  auto a = shell::bridge_token(), b = shell::bridge_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
