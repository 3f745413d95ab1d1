#pragma once
// The signed-in account as the cloud service describes it. Every profile comes from the
// service or from the stored sign-in and is passed on unchanged.

#include <string>
#include <tuple>

#include "core/record.h"

namespace core {

struct Profile {
  std::string id;  // a JSON string, never a number
  std::string email;
  std::string role;
  std::string status;
  std::string createdAt;  // the service's text, never parsed

  bool operator==(const Profile&) const = default;
};

template <>
struct Record<Profile> {
  static constexpr const char* name = "Profile";
  static constexpr auto fields = std::make_tuple(
      required("id", &Profile::id), required("email", &Profile::email), required("role", &Profile::role),
      required("status", &Profile::status), required("createdAt", &Profile::createdAt));
};

}  // namespace core
