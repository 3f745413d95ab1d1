#pragma once
// SHA-256 digests in lower-case hexadecimal, through the system's OpenSSL.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace platform {

// A SHA-256 of bytes given in parts.
class Sha256 {
 public:
  Sha256();
  void add(const char* data, std::size_t size);
  // The digest of everything added; none when the library failed.
  std::optional<std::string> finish();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
  bool ok_ = false;
};

// The SHA-256 of `text` (empty when the library failed).
std::string sha256_hex(std::string_view text);

}  // namespace platform
