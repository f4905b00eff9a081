// Sources of bytes for the scan, in memory: what the tests hand to
// FindModuleIn() in place of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extract/formats/module_bytes.h"
#include "extract/scan/scan.h"

// Bytes in memory, handed out in reads of at most piece bytes.
struct MemorySource : ScanSource {
  MemorySource(std::string bytes, size_t piece) : bytes(std::move(bytes)), piece(piece) {}

  int64_t BytesLeft() override {
    ++size_queries;
    return static_cast<int64_t>(bytes.size() - position);
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    ++reads;
    const size_t count = std::min({size, piece, bytes.size() - position});
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    return count;
  }

  const uint8_t* ReadAt(int64_t offset, size_t count) override {
    ++far_reads;
    EXPECT_LE(count, MostBytesAtOnce);
    if (offset < 0 || static_cast<size_t>(offset) + count > bytes.size()) return nullptr;
    // A copy, so that a check can't read on past what it asked for.
    far_bytes.assign(bytes.begin() + offset, bytes.begin() + offset + static_cast<int64_t>(count));
    return far_bytes.data();
  }

  std::string bytes;
  size_t piece;
  size_t position = 0;
  int reads = 0;
  int size_queries = 0;
  int far_reads = 0;
  std::vector<uint8_t> far_bytes;
};

// A file of size bytes, zeros but for pieces at given offsets, that is
// never held whole in memory: reads of any size, and far reads.
struct SparseSource : ScanSource {
  SparseSource(int64_t size, std::map<int64_t, std::string> pieces)
      : size(size), pieces(std::move(pieces)) {}

  void Fill(uint8_t* out, int64_t offset, size_t count) const {
    std::memset(out, 0, count);
    for (const auto& [at, bytes] : pieces) {
      const int64_t from = std::max(at, offset);
      const int64_t to = std::min(at + static_cast<int64_t>(bytes.size()), offset + static_cast<int64_t>(count));
      if (from < to) std::memcpy(out + (from - offset), bytes.data() + (from - at), static_cast<size_t>(to - from));
    }
  }

  int64_t BytesLeft() override { return size - position; }

  size_t Read(uint8_t* buffer, size_t wanted) override {
    const size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), size - position));
    Fill(buffer, position, count);
    position += static_cast<int64_t>(count);
    return count;
  }

  const uint8_t* ReadAt(int64_t offset, size_t count) override {
    if (offset < 0 || offset + static_cast<int64_t>(count) > size) return nullptr;
    far_bytes.resize(count);
    Fill(far_bytes.data(), offset, count);
    return far_bytes.data();
  }

  int64_t size;
  std::map<int64_t, std::string> pieces;
  int64_t position = 0;
  std::vector<uint8_t> far_bytes;
};
