// Compressed bytes from memory, as the tests hand them to a download
// file's decoder in place of a file: in reads of at most `most` bytes,
// from where `at` stands, which a test may move as the copy moves its
// handle. Header-only, for the fuzz targets too.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "extract/package/uz_stream.h"

struct CompressedBytesInMemory : CompressedBytes {
  explicit CompressedBytesInMemory(std::string_view bytes, size_t most = 65536) : bytes(bytes), most(most) {}

  size_t Read(uint8_t* buffer, size_t size) override {
    const size_t count = std::min({size, most, bytes.size() - at});
    std::memcpy(buffer, bytes.data() + at, count);
    at += count;
    return count;
  }

  std::string_view bytes;
  size_t most;
  size_t at = 0;
};
