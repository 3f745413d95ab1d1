/*
 * Finds embedded files by exact path and unpacks them with brotli on every lookup, keeping no
 * unpacked copy. Both find and check go through decompress: check reports the first error, while
 * find gives the same empty result for a damaged file as for an unknown path. The file list is
 * only viewed, so its storage must outlive PageFiles.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace shell {
namespace {

core::Result<std::string> decompress(const EmbeddedFile& file) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return core::err("brotli decoder: out of memory");
  std::string out;
  size_t available_in = file.size;
  const uint8_t* next_in = file.data;
  uint8_t buffer[1 << 16];
  for (;;) {
    // Each round refills the buffer from its start, while the input position carries over; with
    // 65000 bytes left free, 536 are appended.
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out,
                                                nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was given at the start, so a decoder asking for more means a truncated file.
    return core::err(std::string("embedded file ") + file.path + " is damaged");
  }
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // Only the last path segment is searched, from its last dot: "/v1.2/readme" has no extension,
  // and "/app.js.MAP" is looked up as ".map".
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : types)
      if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<Asset> PageFiles::find(std::string_view path) const {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& file : files_) {
    if (path != file.path) continue;
    auto body = decompress(file);
    if (!body.ok()) return std::nullopt;
    return Asset{content_type_for(path), std::move(body).value()};
  }
  return std::nullopt;
}

core::Status PageFiles::check() const {
  bool has_index = false;
  for (const auto& file : files_) {
    if (std::string_view(file.path) == "/index.html") has_index = true;
    // The unpacked body is dropped after each round, and a damaged file is reported ahead of a
    // missing index.
    if (auto body = decompress(file); !body.ok()) return std::move(body).take_error();
  }
  if (!has_index) return core::err("the embedded page has no /index.html");
  return {};
}

}  // namespace shell
