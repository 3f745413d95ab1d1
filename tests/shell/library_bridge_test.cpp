// Library synchronisation and the image cache driven over the automation bridge of the real
// executable, against the stand-in cloud service and a loopback image server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "api/scan.h"
#include "core/json.h"
#include "shell/bridge_process.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

using core::Json;

Json answer(const std::string& text) {
  auto parsed = core::parse_json(text);
  return parsed ? *parsed : Json{{"unparsed", text}};
}

TEST(LibraryOverBridge, SyncsTheLibraryAndServesTheCachedImage) {
  httplib::Server images;
  images.Get("/a.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("PNG-DATA", "image/png"); });
  // Binding before the thread starts makes the port known in time to build the URL.
  const int image_port = images.bind_to_any_port("127.0.0.1");
  // Listening blocks until the server is stopped, so it needs its own thread.
  std::thread serving([&] { images.listen_after_bind(); });
  const std::string image_url = "http://127.0.0.1:" + std::to_string(image_port) + "/a.png";

  test::TempDir home;
  test::CloudStandin cloud(home / "cloud");
  test::Bridge bridge(home, cloud.url());
  ASSERT_NE(bridge.port(), 0) << bridge.first_line();

  const std::string email = R"("email":"lib@example.com")";
  bridge.invoke("auth_request_code", "{" + email + R"(,"purpose":"register"})");
  bridge.invoke("auth_verify_code",
                "{" + email + R"(,"purpose":"register","code":")" + cloud.code_for("lib@example.com", "register") + "\"}");
  ASSERT_TRUE(answer(bridge.invoke("auth_register", "{" + email + R"(,"password":"library password"})")).contains("ok"));
  const std::string token = answer(bridge.invoke("auth_load"))["ok"]["token"];

  EXPECT_EQ(bridge.invoke("register_current_machine"), R"({"ok":null})");
  const Json info = answer(bridge.invoke("get_current_machine_info"))["ok"];
  ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);
  core::ScanPluginItem item;
  item.name = "Pro-Q";
  item.type = "fx";
  item.bundle_identifier = "com.ff.q";
  // Submitted under the machine details the executable reports, so the plug-in joins the machine
  // registered above and the library still has one machine.
  ASSERT_TRUE(api::scan_submit_full(token, info[0], info[1], {item}, true).ok());
  ::unsetenv("Varnoth_API_BASE_URL");

  const Json library = answer(bridge.invoke("sync_from_db"))["ok"];
  ASSERT_EQ(library["machines"].size(), 1u) << library;
  EXPECT_EQ(library["machines"][0]["name"], info[0]);
  EXPECT_EQ(library["machines"][0]["plugins"][0]["name"], "Pro-Q");
  const Json saved = answer(test::read_file(home / "data" / "com.Varnoth.desktop" / "cache.json"));
  EXPECT_TRUE(saved["profile_id"].is_string()) << "kept for the account signed in";
  EXPECT_EQ(saved, library) << "answered with its account";

  // Asking for the path does not download: it stays null until the prefetch below.
  EXPECT_EQ(bridge.invoke("get_cached_image_path", R"({"url":")" + image_url + "\"}"), R"({"ok":null})");
  EXPECT_EQ(bridge.invoke("prefetch_images", R"({"urls":[")" + image_url + "\"]}"), R"({"ok":1})");
  const std::string path = answer(bridge.invoke("get_cached_image_path", R"({"url":")" + image_url + "\"}"))["ok"];
  // Only the folder is checked; the file name is left open.
  EXPECT_EQ(path.rfind((home / "data" / "com.Varnoth.desktop" / "images").string(), 0), 0u) << path;
  EXPECT_EQ(bridge.get("/images" + path), (std::pair<int, std::string>{200, "PNG-DATA"}));
  // A file URL is refused with an error instead of being read from disk. The expected text
  // contains a parenthesis followed by a quote, hence the raw string's own delimiter.
  EXPECT_EQ(bridge.invoke("cache_image_for_url", R"({"url":"file:///etc/passwd"})"),
            R"x({"error":"builder error for url (file:///etc/passwd)"})x");

  // The stop has to come before the join, because it is what lets the listening call return.
  images.stop();
  serving.join();
}

}  // namespace
