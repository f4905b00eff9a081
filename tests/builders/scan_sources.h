// Sources of bytes for the scan, in memory: what the tests hand to
// FindModuleIn() in place of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/module_bytes.h"
#include "extract/scan/scan.h"

// Bytes in memory, handed out in reads of at most piece bytes: a string of
// the source's own, or parts of strings that outlive it, read as though
// joined, which spares a test that moves a module through a megabyte of
// filler a copy of the megabyte at each place.
struct MemorySource : ScanSource {
  MemorySource(std::string bytes, size_t piece)
      : own(std::move(bytes)), parts{own}, size(own.size()), piece(piece) {}
  MemorySource(std::vector<std::string_view> parts, size_t piece) : parts(std::move(parts)), piece(piece) {
    for (const std::string_view part : this->parts) size += part.size();
  }
  // The parts may be views of the source's own string.
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  int64_t BytesLeft() override {
    ++size_queries;
    return static_cast<int64_t>(size - position);
  }

  size_t Read(uint8_t* buffer, size_t wanted) override {
    ++reads;
    const size_t count = std::min({wanted, piece, size - position});
    CopyOut(buffer, position, count);
    position += count;
    return count;
  }

  const uint8_t* ReadAt(int64_t offset, size_t count) override {
    ++far_reads;
    EXPECT_LE(count, MostBytesAtOnce);
    if (offset < 0 || static_cast<size_t>(offset) + count > size) return nullptr;
    // A copy, so that a check can't read on past what it asked for.
    far_bytes.resize(count);
    CopyOut(far_bytes.data(), static_cast<size_t>(offset), count);
    return far_bytes.data();
  }

  // The count bytes at offset of the parts joined.
  void CopyOut(uint8_t* out, size_t offset, size_t count) const {
    for (const std::string_view part : parts) {
      if (count == 0) break;
      if (offset >= part.size()) {
        offset -= part.size();
        continue;
      }
      const size_t taken = std::min(count, part.size() - offset);
      std::memcpy(out, part.data() + offset, taken);
      out += taken;
      count -= taken;
      offset = 0;
    }
  }

  std::string own;
  std::vector<std::string_view> parts;
  size_t size = 0;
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
