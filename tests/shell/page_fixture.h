/*
 * Compresses path and body pairs with Brotli while a test runs and offers them as a span of
 * embedded file entries. The entries hold bare pointers into strings the table owns, so the table
 * must outlive whatever uses the span.
 */
#pragma once
// A small embedded page table built at test time, compressed as the build compresses it.

#include <brotli/encode.h>

#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/page_files.h"

namespace test {

class PageTable {
 public:
  PageTable(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [path, body] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
      // Goes in as the room available and comes back as the number of bytes written.
      size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            reinterpret_cast<const uint8_t*>(body.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      paths_.push_back(path);
      blobs_.push_back(std::move(out));
    }
    // Entries are made only once both vectors have stopped growing: a reallocation moves the
    // strings, and a short string keeps its characters inside the object, so a pointer taken
    // earlier would dangle.
    for (size_t i = 0; i < paths_.size(); ++i)
      entries_.push_back({paths_[i].c_str(), reinterpret_cast<const unsigned char*>(blobs_[i].data()), blobs_[i].size()});
  }
  std::span<const shell::EmbeddedFile> files() const { return entries_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> blobs_;
  std::vector<shell::EmbeddedFile> entries_;
};

}  // namespace test
