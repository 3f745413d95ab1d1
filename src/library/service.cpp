/*
 * Turns each library operation into one HTTP request through the API client, using the bearer
 * token the caller passes in. The two lists a rebuild needs, machines and plug-ins, arrive record
 * by record through request_list, with their memory counted in a lease; the other reads decode a
 * whole reply with request. Changes drop the reply's content with discard, so that only success or
 * the error remains, except the bulk hide, which answers a count. Nothing is remembered between
 * calls, so the functions can be called in any order.
 */
#include "library/service.h"

#include <fmt/format.h>

#include "api/client.h"

namespace library::service {

using api::discard;
using api::encode_path_segment;
using api::Method;
using api::request;
using api::UserNoteUpdateBody;

namespace {

// The bounds of the two lists a rebuild reads, each far above its largest real reply: an
// account's machines take some hundred bytes each, a machine of 10,000 plug-ins a few
// megabytes.
constexpr std::size_t kMachineListBytes = std::size_t{1} << 20;
constexpr std::size_t kPluginListBytes = api::kMaxReplyBytes;

// What one plug-in record held in a list takes besides its texts: the record, room for the
// list's growth, its "VST3" format entry.
constexpr std::size_t kPluginRecordBytes = 2 * sizeof(core::cache::Plugin) + 48;

}  // namespace

core::Result<std::vector<Machine>> get_machines(const std::string& token, std::chrono::milliseconds time_limit) {
  // This lease ends with the function, so the returned list no longer counts against the reply
  // budget. get_plugins lets its caller keep the lease instead.
  api::Lease records;
  std::vector<Machine> machines;
  // The fixed charge per record is two Machine objects because a growing vector can have almost as
  // many free slots as used ones: 1,025 machines may sit in room for 2,048.
  auto read = api::request_list<Machine>(Method::Get, "/machines", token, {time_limit, kMachineListBytes}, records,
                                         2 * sizeof(Machine), [&](Machine&& m) { machines.push_back(std::move(m)); });
  // A failure part-way drops the machines already collected, so the caller sees a complete list or
  // an error, never a shortened list.
  if (!read) return std::move(read).take_error();
  return machines;
}

core::Result<std::vector<core::cache::Plugin>> get_plugins(const std::string& token, std::int32_t machine_id,
                                                           api::Lease* held) {
  api::Lease own;
  // Without `held` the memory is charged to `own` and given back on return; with it the charge
  // outlives the call. The choice comes before the request because records are charged while they
  // are read.
  api::Lease& records = held != nullptr ? *held : own;
  std::vector<core::cache::Plugin> plugins;
  // Each record is converted as it arrives, so the list is not held in both its API form and its
  // library form at once.
  auto read = api::request_list<ApiPlugin>(Method::Get, fmt::format("/plugins?machineId={}", machine_id), token,
                                           {api::kTimeLimit, kPluginListBytes}, records, kPluginRecordBytes,
                                           [&](ApiPlugin&& p) { plugins.push_back(to_plugin(std::move(p))); });
  if (!read) return std::move(read).take_error();
  return plugins;
}

core::Result<std::vector<std::string>> get_favorites(const std::string& token) {
  auto reply = request<FavoritesListResponse>(Method::Get, "/favorites", token);
  if (!reply) return std::move(reply).take_error();
  return std::move(reply->names);
}

core::Status add_favorite(const std::string& token, const std::string& name) {
  return discard(request<core::Json>(Method::Post, "/favorites", token, core::to_json(FavoriteAddBody{name})));
}

core::Status remove_favorite(const std::string& token, const std::string& name) {
  // The name becomes part of the path here, unlike in add_favorite, where it travels in the body.
  // Unencoded, "A/B" would read as two path segments.
  return discard(request<core::Json>(Method::Delete, "/favorites/" + encode_path_segment(name), token));
}

core::Result<std::vector<std::string>> get_hidden_plugins(const std::string& token) {
  return request<std::vector<std::string>>(Method::Get, "/profile/hidden-plugins", token);
}

core::Status hide_plugin(const std::string& token, const std::string& bundle_identifier) {
  return discard(
      request<core::Json>(Method::Post, "/profile/hidden-plugins/" + encode_path_segment(bundle_identifier), token));
}

core::Status unhide_plugin(const std::string& token, const std::string& bundle_identifier) {
  // Same path as hide_plugin; only the HTTP method tells the two apart.
  return discard(
      request<core::Json>(Method::Delete, "/profile/hidden-plugins/" + encode_path_segment(bundle_identifier), token));
}

core::Result<std::int64_t> hide_plugins_bulk(const std::string& token, std::vector<std::string> bundle_identifiers) {
  auto reply = request<HiddenBulkResponse>(Method::Post, "/profile/hidden-plugins/bulk", token,
                                           core::to_json(HiddenBulkBody{std::move(bundle_identifiers)}));
  if (!reply) return std::move(reply).take_error();
  // The count comes from the reply, not from the length of the list sent.
  return reply->affected;
}

core::Result<std::map<std::string, std::string>> get_user_plugin_notes(const std::string& token) {
  return request<std::map<std::string, std::string>>(Method::Get, "/profile/plugin-notes", token);
}

core::Status set_user_plugin_note(const std::string& token, const std::string& bundle_identifier,
                                  std::optional<std::string> notes) {
  // An absent note is still sent as a PUT, with the empty optional handed to the body; no separate
  // delete request exists here.
  return discard(request<core::Json>(Method::Put, "/profile/plugin-notes/" + encode_path_segment(bundle_identifier),
                                     token, core::to_json(UserNoteUpdateBody{std::move(notes)})));
}

core::Status delete_machine(const std::string& token, std::int32_t machine_id) {
  return discard(request<core::Json>(Method::Delete, fmt::format("/machines/{}", machine_id), token));
}

}  // namespace library::service
