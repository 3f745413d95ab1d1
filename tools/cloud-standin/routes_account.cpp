// Accounts: e-mail codes, sign-up, sign-in, sign-out, password reset, the profile, the
// per-account preferences and the latest release.

#include <cstdio>

#include <fmt/format.h>

#include "service.h"

namespace standin {
namespace {

// Both lifetimes are in seconds, like now_seconds(): 600 to enter a code, then 900 to use the
// proof it gives.
constexpr std::int64_t kCodeLifetime = 10 * 60;
constexpr std::int64_t kVerifiedLifetime = 15 * 60;
// Wrong guesses allowed for one code. The fifth raises attempts to 5, and from then on even the
// right code is refused.
constexpr int kMaxCodeAttempts = 5;
// Compared with std::string::size(), so it counts bytes: four two-byte UTF-8 letters are enough.
constexpr std::size_t kMinPasswordLength = 8;

// The string members of a body, or a 400 naming the first that is missing.
std::optional<std::vector<std::string>> strings(const Json& body, std::initializer_list<const char*> keys,
                                                Response& res) {
  // The values come back in the order of the keys, which callers rely on when they pick them by
  // index. When the result is empty the 400 is already written, so the caller just returns. An
  // empty string counts as present.
  std::vector<std::string> out;
  for (const char* key : keys) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
      Service::fail(res, 400, fmt::format("{} is required", key));
      return std::nullopt;
    }
    out.push_back(it->get<std::string>());
  }
  return out;
}

// Whether the address proved control of its mailbox for `purpose` a short while ago; the
// proof is used up by the call.
bool take_verification(Service& service, const std::string& email, const std::string& purpose) {
  auto s = service.db().query("SELECT verified_until FROM email_codes WHERE email = ? AND purpose = ?", email, purpose);
  // verified_until holds a time only after verify_code accepted the code; a NULL is no proof. The
  // last second still counts.
  bool verified = s.step() && s.optional_text(0) && s.integer(0) >= Service::now_seconds();
  // Deleting the row makes the proof good for one sign-up or one reset. Without a valid proof the
  // row stays, so a code that is still pending can be entered afterwards.
  if (verified) service.db().query("DELETE FROM email_codes WHERE email = ? AND purpose = ?", email, purpose).run();
  return verified;
}

Json user_settings(Service& service, std::int64_t account_id) {
  auto s = service.db().query("SELECT clipboard_enabled, clipboard_format FROM user_settings WHERE account_id = ?",
                              account_id);
  // An account has no row until its first PATCH, so these defaults answer for it and also serve as
  // the base that the PATCH changes.
  if (!s.step()) return Json{{"clipboardEnabled", true}, {"clipboardFormat", "name"}};
  return Json{{"clipboardEnabled", s.integer(0) != 0}, {"clipboardFormat", s.text(1)}};
}

void request_code(Service& service, const Request& req, Response& res) {
  auto body = Service::object_body(req, res);
  if (!body) return;
  auto args = strings(*body, {"email", "purpose"}, res);
  if (!args) return;
  // std::tie binds references into args rather than copies, so args has to stay alive and
  // unchanged while the names are in use.
  const auto& [email, purpose] = std::tie((*args)[0], (*args)[1]);
  if (email.find('@') == std::string::npos) return Service::fail(res, 400, "Invalid email address");
  std::string code = Service::random_digits(6);
  // The insert names neither attempts nor verified_until, so a row that replaces an older one
  // starts with the column defaults instead of the old count and proof.
  service.db()
      .query("INSERT OR REPLACE INTO email_codes (email, purpose, code, expires_at) VALUES (?, ?, ?, ?)", email, purpose,
             code, Service::now_seconds() + kCodeLifetime)
      .run();
  // Printed and flushed before the reply is filled in, so whoever waits for the answer can then
  // find the code on standard error. The reply itself doesn't carry it.
  std::fprintf(stderr, "code for %s (%s): %s\n", email.c_str(), purpose.c_str(), code.c_str());
  std::fflush(stderr);
  Service::reply(res, 200, Json{{"sent", true}});
}

void verify_code(Service& service, const Request& req, Response& res) {
  auto body = Service::object_body(req, res);
  if (!body) return;
  auto args = strings(*body, {"email", "purpose", "code"}, res);
  if (!args) return;
  const auto& [email, purpose, code] = std::tie((*args)[0], (*args)[1], (*args)[2]);
  auto s = service.db().query("SELECT code, expires_at, attempts FROM email_codes WHERE email = ? AND purpose = ?",
                              email, purpose);
  // A code never requested, one expired or already used, and one guessed wrong too often all get
  // the same answer. This comes before the comparison, so a correct code can't get past the
  // limits.
  if (!s.step() || s.integer(1) < Service::now_seconds() || s.integer(2) >= kMaxCodeAttempts)
    return Service::fail(res, 400, "Code expired or not requested");
  if (s.text(0) != code) {
    service.db().query("UPDATE email_codes SET attempts = attempts + 1 WHERE email = ? AND purpose = ?", email, purpose).run();
    // A wrong code is a 200 with verified false, so clients must look at the body and not only at
    // the status.
    return Service::reply(res, 200, Json{{"verified", false}});
  }
  // Setting expires_at to 0 uses up the code, while the row stays to hold the proof. A code
  // accepted at second 1000 gives verified_until 1900, and entering it again is answered as
  // expired.
  service.db()
      .query("UPDATE email_codes SET verified_until = ?, expires_at = 0 WHERE email = ? AND purpose = ?",
             Service::now_seconds() + kVerifiedLifetime, email, purpose)
      .run();
  Service::reply(res, 200, Json{{"verified", true}});
}

void register_account(Service& service, const Request& req, Response& res) {
  auto body = Service::object_body(req, res);
  if (!body) return;
  auto args = strings(*body, {"email", "password"}, res);
  if (!args) return;
  const auto& [email, password] = std::tie((*args)[0], (*args)[1]);
  if (service.find_account(email)) return Service::fail(res, 409, "Email already registered");
  if (password.size() < kMinPasswordLength)
    return Service::fail(res, 400, fmt::format("Password must be at least {} characters", kMinPasswordLength));
  // Checked last because it consumes the proof: a taken address or a short password is refused
  // earlier and leaves the proof for another try. The purpose must equal the one the code was
  // requested for, so a password-reset proof doesn't open an account.
  if (!take_verification(service, email, "register")) return Service::fail(res, 403, "Email not verified");
  std::string salt = Service::random_hex(16);
  std::string role = service.admin_email() == email ? "ADMIN" : "USER";
  service.db()
      .query("INSERT INTO accounts (email, salt, hash, role, status, created_at) VALUES (?, ?, ?, ?, 'ACTIVE', ?)", email,
             salt, Service::password_hash(password, salt), role, Service::now_text())
      .run();
  // Read back for the id that the database assigned, which the session needs, and for the profile.
  auto account = service.find_account(email);
  Service::reply(res, 200, Json{{"token", service.open_session(account->id)}, {"profile", account->profile()}});
}

void login(Service& service, const Request& req, Response& res) {
  auto body = Service::object_body(req, res);
  if (!body) return;
  auto args = strings(*body, {"email", "password"}, res);
  if (!args) return;
  auto s = service.db().query("SELECT id, salt, hash FROM accounts WHERE email = ?", (*args)[0]);
  // An unknown address and a wrong password give the same 401, so the reply doesn't tell which it
  // was. The password is checked only if a row was found, as the columns hold nothing otherwise.
  if (!s.step() || !Service::password_matches((*args)[1], s.text(1), s.text(2)))
    return Service::fail(res, 401, "Invalid email or password");
  auto account = service.find_account((*args)[0]);
  Service::reply(res, 200, Json{{"token", service.open_session(account->id)}, {"profile", account->profile()}});
}

void reset_password(Service& service, const Request& req, Response& res) {
  auto body = Service::object_body(req, res);
  if (!body) return;
  auto args = strings(*body, {"email", "newPassword"}, res);
  if (!args) return;
  const auto& [email, password] = std::tie((*args)[0], (*args)[1]);
  auto account = service.find_account(email);
  if (!account) return Service::fail(res, 404, "Account not found");
  if (password.size() < kMinPasswordLength)
    return Service::fail(res, 400, fmt::format("Password must be at least {} characters", kMinPasswordLength));
  // As in sign-up, the proof is taken only after the other checks have passed, so a password that
  // is too short doesn't cost the user a new code.
  if (!take_verification(service, email, "password-reset")) return Service::fail(res, 403, "Email not verified");
  std::string salt = Service::random_hex(16);
  service.db().query("UPDATE accounts SET salt = ?, hash = ? WHERE id = ?", salt, Service::password_hash(password, salt),
                     account->id).run();
  // Ends every session of the account, so whoever was signed in with the old password has to log
  // in again. The reply opens no new session either.
  service.db().query("DELETE FROM sessions WHERE account_id = ?", account->id).run();
  Service::reply(res, 200, Json{{"ok", true}});
}

}  // namespace

// The handlers keep a reference to the service, which therefore has to outlive their use by the
// server.
void add_account_routes(Service& service) {
  service.on("POST", "/auth/email-verification/request",
             [&service](const Request& req, Response& res) { request_code(service, req, res); });
  service.on("POST", "/auth/email-verification/verify",
             [&service](const Request& req, Response& res) { verify_code(service, req, res); });
  service.on("POST", "/auth/register", [&service](const Request& req, Response& res) { register_account(service, req, res); });
  service.on("POST", "/auth/login", [&service](const Request& req, Response& res) { login(service, req, res); });
  service.on("POST", "/auth/password-reset/confirm",
             [&service](const Request& req, Response& res) { reset_password(service, req, res); });

  service.on("POST", "/auth/logout", [&service](const Request& req, Response& res) {
    // Handlers return without replying when no account comes back, so they count on authenticate
    // to have written the refusal.
    if (!service.authenticate(req, res)) return;
    // Skips the seven characters of "Bearer ", so "Bearer tok" gives "tok". It runs after
    // authenticate because substr throws on a header shorter than that.
    std::string token = req.get_header_value("Authorization").substr(7);
    // Sessions are looked up by the token's hash. Only this one is removed; the account's others
    // stay open.
    service.db().query("DELETE FROM sessions WHERE token_hash = ?", Service::token_hash(token)).run();
    Service::reply(res, 200, Json{{"ok", true}});
  });
  service.on("GET", "/profile/me", [&service](const Request& req, Response& res) {
    if (auto account = service.authenticate(req, res)) Service::reply(res, 200, account->profile());
  });
  service.on("GET", "/profile/settings", [&service](const Request& req, Response& res) {
    if (auto account = service.authenticate(req, res)) Service::reply(res, 200, user_settings(service, account->id));
  });
  service.on("PATCH", "/profile/settings", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    // Starts from the current values so that a key left out of the body keeps its setting. Nothing
    // is saved until both keys are checked: a valid clipboardEnabled beside a numeric
    // clipboardFormat changes nothing.
    Json settings = user_settings(service, account->id);
    if (auto it = body->find("clipboardEnabled"); it != body->end()) {
      if (!it->is_boolean()) return Service::fail(res, 400, "clipboardEnabled must be a boolean");
      settings["clipboardEnabled"] = *it;
    }
    if (auto it = body->find("clipboardFormat"); it != body->end()) {
      if (!it->is_string()) return Service::fail(res, 400, "clipboardFormat must be a string");
      settings["clipboardFormat"] = *it;
    }
    // Writes both settings whichever was sent, since REPLACE swaps the whole row. The type checks
    // above keep the two get calls from throwing.
    service.db()
        .query("INSERT OR REPLACE INTO user_settings (account_id, clipboard_enabled, clipboard_format) VALUES (?, ?, ?)",
               account->id, settings["clipboardEnabled"].get<bool>(), settings["clipboardFormat"].get<std::string>())
        .run();
    Service::reply(res, 200, settings);
  });

  // The latest release: what the control interface published last, else this version.
  service.on("GET", "/version", [&service](const Request& req, Response& res) {
    auto s = service.db().query("SELECT value FROM meta WHERE key = 'release'");
    if (s.step()) return Service::reply(res, 200, Json::parse(s.text(0)));
    // The download link is built from the request's Host header, so it leads back to the host and
    // port the client used.
    Json release{{"version", "0.1.0"},
                 {"downloadUrl", "http://" + req.get_header_value("Host") + "/downloads/Varnoth-0.1.0.dmg"},
                 {"uploadedAt", "2026-01-01T00:00:00.000Z"}};
    Service::reply(res, 200, release);
  });
  service.on_control("POST", "/__control/release", [&service](const Request& req, Response& res) {
    auto body = Service::object_body(req, res);
    if (!body) return;
    // The whole body is stored as text under one key, and GET /version returns it as given, so the
    // caller supplies each field that clients expect. A later release takes its place.
    service.db().query("INSERT OR REPLACE INTO meta (key, value) VALUES ('release', ?)", body->dump()).run();
    Service::reply(res, 200, Json::object());
  });
}

}  // namespace standin
