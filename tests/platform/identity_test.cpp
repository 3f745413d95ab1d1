/*
 * Checks the machine name and model that each face reports, and the trimming of white space they
 * are held to. The macOS identity is fed by scripts named scutil and sysctl found through PATH,
 * the Linux one by files in a temporary folder whose paths it is given. Each table row rewrites
 * those sources and then asks again, so the answers must come from what is there at the time of
 * the call.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include "platform/linux/faces.h"
#include "platform/macos/faces.h"
#include "platform/utf8.h"
#include "support/test_support.h"

namespace {

// Trimming goes by whole characters, as several of these spaces take two or three bytes in UTF-8.
// White space inside the text stays, as the ideographic space in "Studio Mac" shows.
TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  My Mac \n", "My Mac"},
      {"\t\r\n", ""},
      {"", ""},
      // no-break space, ideographic space, line separator, next line, narrow no-break space
      {"\u00a0Studio\u3000Mac\u2028\u0085\u202f", "Studio\u3000Mac"},
      {"\u200bZero\u200b", "\u200bZero\u200b"},  // a zero-width space is not white space
      {"é ", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::trim_whitespace(c.in), c.out) << c.in;
}

// Stand-ins for scutil and sysctl that answer only when called with the expected arguments.
class MacIdentity : public testing::Test {
 protected:
  void tools(const std::string& name_output, const std::string& model_output) {
    // A call with other arguments prints "wrong" and succeeds, so the mistake shows up as a wrong
    // name and not as a tool failure.
    test::write_script(bin_ / "scutil", "[ \"$*\" = '--get ComputerName' ] || { echo wrong; exit 0; }\n" + name_output);
    test::write_script(bin_ / "sysctl", "[ \"$*\" = '-n hw.model' ] || { echo wrong; exit 0; }\n" + model_output);
  }
  test::TempDir dir_;
  // Depends on dir_ being declared first, since members are initialised in order of declaration.
  std::filesystem::path bin_ = dir_ / "bin";
  std::unique_ptr<platform::Identity> identity_ = platform::macos::make_identity();
};

// What was printed counts for more than the exit status: "Mac" with status 3 is still "Mac". A
// failure without output gives an empty string, while output that is not UTF-8, here the byte 377
// octal, gives "unknown".
TEST_F(MacIdentity, ReportsWhatTheToolsPrintTrimmed) {
  struct Case {
    const char* what;
    std::string script;
    std::string expected;
  } cases[] = {
      {"spaces and line end", "printf '  Studio  Mac \\n'\n", "Studio  Mac"},
      {"unicode spaces", "printf '\\302\\240Mac\\342\\200\\250\\r\\n'\n", "Mac"},
      {"not UTF-8", "printf 'Mac\\377\\n'\n", "unknown"},
      {"fails silently", "exit 1\n", ""},
      {"fails with a message", "echo 'no such key' >&2; exit 1\n", ""},
      {"message and output", "echo warning >&2; echo Mac; exit 3\n", "Mac"},
  };
  test::PathPrefix path(bin_);
  for (const auto& c : cases) {
    tools(c.script, c.script);
    EXPECT_EQ(identity_->machine_name(), c.expected) << c.what;
    EXPECT_EQ(identity_->machine_model(), c.expected) << c.what;
  }
}

TEST_F(MacIdentity, ToolThatCannotBeStartedGivesUnknown) {
  // Uses only what the shell has built in, because PATH will hold nothing but this folder. It also
  // shows that one missing tool does not spoil the other answer.
  test::write_script(bin_ / "sysctl", "[ \"$*\" = '-n hw.model' ] && echo Mac14,3\n");
  // Only the stand-in folder is searched, so there is no scutil at all.
  test::ScopedEnv path("PATH", bin_.string());
  EXPECT_EQ(identity_->machine_name(), "unknown");
  EXPECT_EQ(identity_->machine_model(), "Mac14,3");
}

class LinuxIdentity : public testing::Test {
 protected:
  platform::linux_os::IdentitySources sources() const {
    return {dir_ / "machine-info", dir_ / "product_name", dir_ / "model"};
  }
  // A new identity for each call, so nothing can be carried over from an earlier row.
  std::string name() { return platform::linux_os::make_identity(sources())->machine_name(); }
  std::string model() { return platform::linux_os::make_identity(sources())->machine_model(); }
  static std::string host_name() {
    // One byte is held back and the buffer starts as zeros, because gethostname need not end a
    // shortened name with a NUL.
    char buffer[HOST_NAME_MAX + 1] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    return buffer;
  }
  test::TempDir dir_;
};

// The last assignment wins, and spaces around the equals sign are allowed. Backslash escapes are
// undone in double quotes and in bare text but kept in single quotes. An empty value or one that
// is not UTF-8 counts as missing.
TEST_F(LinuxIdentity, NameIsThePrettyHostNameElseTheHostName) {
  struct Case {
    const char* file;  // nullptr: no machine-info file
    std::string expected;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"Studio Mac\"\n", "Studio Mac"},
      {"# set by hostnamectl\nCHASSIS=desktop\nPRETTY_HOSTNAME='Studio \"A\" \\$HOME'\n", "Studio \"A\" \\$HOME"},
      {"PRETTY_HOSTNAME=\"Lena's \\\"box\\\"\"\nICON_NAME=computer", "Lena's \"box\""},
      {"  PRETTY_HOSTNAME = Bare\\ name  \n", "Bare name"},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=\" second \"\n", "second"},
      {"PRETTY_HOSTNAME=\"\"\n", host_name()},
      {"PRETTY_HOSTNAME=\"\xff\"\n", host_name()},
      {"HOSTNAME=other\n", host_name()},
      {nullptr, host_name()},
  };
  for (const auto& c : cases) {
    // Removes the file of the row before, or the row without a file would read it.
    std::filesystem::remove(dir_ / "machine-info");
    if (c.file) test::write_file(dir_ / "machine-info", c.file);
    EXPECT_EQ(name(), c.expected) << (c.file ? c.file : "no file");
  }
}

// A product name of white space alone counts as missing, so " \n" leads on to the device tree.
TEST_F(LinuxIdentity, ModelIsTheProductNameElseTheDeviceTreeModelElseUnknown) {
  struct Case {
    const char* product;  // nullptr: no file
    const char* devicetree;
    std::string expected;
  } cases[] = {
      {"ThinkPad X1 Carbon\n", "ignored", "ThinkPad X1 Carbon"},
      {nullptr, "Raspberry Pi 4 Model B Rev 1.4", "Raspberry Pi 4 Model B Rev 1.4"},
      {" \n", "Pine64 Pinebook", "Pine64 Pinebook"},
      {nullptr, nullptr, "unknown"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "product_name");
    std::filesystem::remove(dir_ / "model");
    if (c.product) test::write_file(dir_ / "product_name", c.product);
    // Device tree strings end with a NUL, which must not show up in the model.
    if (c.devicetree) test::write_file(dir_ / "model", std::string(c.devicetree) + '\0');
    EXPECT_EQ(model(), c.expected) << (c.product ? c.product : "no product name");
  }
}

}  // namespace
