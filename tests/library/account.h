#pragma once
// A signed-up account of the stand-in cloud service, through its e-mail code.

#include <httplib.h>

#include <stdexcept>
#include <string>

#include "core/auth_store.h"
#include "core/record.h"
#include "support/cloud_standin.h"

namespace test {

// The service's reply to the sign-up: the new account's token and profile.
inline nlohmann::json sign_up_reply(CloudStandin& cloud, const std::string& email,
                                    const std::string& password = "correct horse battery") {
  const std::string url = cloud.url();
  httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
  auto post = [&](const char* path, const nlohmann::json& body) {
    auto res = client.Post(path, body.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error(std::string("sign-up step failed: ") + path);
    return nlohmann::json::parse(res->body);
  };
  post("/auth/email-verification/request", {{"email", email}, {"purpose", "register"}});
  post("/auth/email-verification/verify",
       {{"email", email}, {"purpose", "register"}, {"code", cloud.code_for(email, "register")}});
  return post("/auth/register", {{"email", email}, {"password", password}});
}

// The new account's bearer token.
inline std::string sign_up(CloudStandin& cloud, const std::string& email,
                           const std::string& password = "correct horse battery") {
  return sign_up_reply(cloud, email, password)["token"].get<std::string>();
}

// The sign-in the application stores for a new account: its token and its profile.
inline core::AuthState signed_up(CloudStandin& cloud, const std::string& email) {
  auto reply = sign_up_reply(cloud, email);
  auto profile = core::from_text<core::Profile>(reply["profile"].dump());
  if (!profile) throw std::runtime_error("sign-up profile: " + profile.error());
  return core::AuthState{reply["token"].get<std::string>(), std::move(*profile)};
}

}  // namespace test
