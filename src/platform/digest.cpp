/*
 * Feeds bytes to an OpenSSL context and writes the digest as hexadecimal text, carrying one
 * success flag from the constructor through add to finish.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

namespace platform {

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::add(const char* data, std::size_t size) {
  // After a failure the context, possibly null, is not touched again.
  ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
}

std::optional<std::string> Sha256::finish() {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising closes the context, so finish comes once, after the last add.
  if (!ok_ || EVP_DigestFinal_ex(context_.get(), bytes, &length) != 1) return std::nullopt;
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x4f gives "4f".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string sha256_hex(std::string_view text) {
  Sha256 digest;
  digest.add(text.data(), text.size());
  return digest.finish().value_or("");
}

}  // namespace platform
