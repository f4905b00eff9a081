#include "tests/builders/uz_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <optional>
#include <vector>

namespace {

void PutLittleEndian32(std::string& out, uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) out += static_cast<char>(value >> (8 * byte) & 0xFF);
}

// The ranks of the suffixes of block, the end mark above every byte: rank
// of suffix i (i from 0 to size, size being the empty suffix). Prefix
// doubling, each round two counting sorts.
std::vector<uint32_t> SuffixRanks(const std::string& block) {
  const size_t n = block.size() + 1;
  std::vector<uint32_t> rank(n);
  for (size_t i = 0; i < block.size(); ++i) rank[i] = static_cast<uint8_t>(block[i]);
  rank[n - 1] = 256;
  std::vector<uint32_t> order(n);
  std::vector<uint32_t> by_second(n);
  std::vector<uint32_t> next(n);
  std::vector<uint32_t> counts(std::max<size_t>(n, 257) + 1);
  // The suffixes in the order of keys, stably: a counting sort.
  const auto sort_by_rank = [&](const std::vector<uint32_t>& from, size_t ranks) {
    std::fill(counts.begin(), counts.begin() + static_cast<ptrdiff_t>(ranks + 1), 0);
    for (const uint32_t i : from) ++counts[rank[i] + 1];
    for (size_t r = 1; r <= ranks; ++r) counts[r] += counts[r - 1];
    for (const uint32_t i : from) order[counts[rank[i]]++] = i;
  };
  std::iota(by_second.begin(), by_second.end(), 0);
  sort_by_rank(by_second, 257);
  size_t ranks = 257;
  for (size_t span = 1;; span *= 2) {
    // By the rank span bytes on: first those that end before it (their
    // first key alone is unique, the end mark among it), then the others.
    size_t at = 0;
    for (size_t i = n - std::min(n, span); i < n; ++i) by_second[at++] = static_cast<uint32_t>(i);
    for (const uint32_t i : order) {
      if (i >= span) by_second[at++] = static_cast<uint32_t>(i - span);
    }
    sort_by_rank(by_second, ranks);
    const auto second = [&](uint32_t i) { return i + span < n ? static_cast<int64_t>(rank[i + span]) : -1; };
    next[order[0]] = 0;
    for (size_t r = 1; r < n; ++r) {
      const uint32_t a = order[r - 1];
      const uint32_t b = order[r];
      next[b] = next[a] + (rank[a] != rank[b] || second(a) != second(b) ? 1 : 0);
    }
    rank.swap(next);
    ranks = rank[order[n - 1]] + 1;
    if (ranks == n) break;
  }
  return rank;
}

}  // namespace

std::string UzRunLengths(const std::string& bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    size_t run = 1;
    while (at + run < bytes.size() && bytes[at + run] == bytes[at]) ++run;
    size_t left = run;
    while (left >= 5) {
      const size_t count = std::min<size_t>(left, 255);
      out.append(5, bytes[at]);
      out += static_cast<char>(count);
      left -= count;
    }
    out.append(left, bytes[at]);
    at += run;
  }
  return out;
}

std::string UzBlockSort(const std::string& bytes) {
  std::string out;
  for (size_t from = 0; from < bytes.size(); from += 0x40000) {
    const std::string block = bytes.substr(from, 0x40000);
    const std::vector<uint32_t> rank = SuffixRanks(block);
    std::string column(block.size() + 1, '\0');
    for (size_t i = 1; i <= block.size(); ++i) column[rank[i]] = block[i - 1];
    column[rank[0]] = block[0];
    PutLittleEndian32(out, static_cast<uint32_t>(block.size()));
    PutLittleEndian32(out, rank[1]);
    PutLittleEndian32(out, rank[0]);
    out += column;
  }
  return out;
}

std::string UzMoveToFront(const std::string& bytes) {
  std::array<uint8_t, 256> list;
  std::iota(list.begin(), list.end(), 0);
  std::string out;
  for (const char byte : bytes) {
    const auto found = std::find(list.begin(), list.end(), static_cast<uint8_t>(byte));
    out += static_cast<char>(found - list.begin());
    std::rotate(list.begin(), found, found + 1);
  }
  return out;
}

std::string UzHuffman(const std::string& bytes) {
  // Every byte value a leaf, in byte order with its count; the last two
  // entries joined, the last as child 0, until one is left, each new node
  // placed before the first entry that counts less.
  struct Node {
    uint64_t count;
    int value;  // -1 for an inner node
    int children[2];
  };
  std::vector<Node> nodes;
  std::vector<int> list;
  std::array<uint64_t, 256> counts{};
  for (const char byte : bytes) ++counts[static_cast<uint8_t>(byte)];
  for (int value = 0; value < 256; ++value) {
    nodes.push_back({counts[static_cast<size_t>(value)], value, {-1, -1}});
    list.push_back(value);
  }
  while (list.size() > 1) {
    const int zero = list.back();
    list.pop_back();
    const int one = list.back();
    list.pop_back();
    nodes.push_back({nodes[static_cast<size_t>(zero)].count + nodes[static_cast<size_t>(one)].count, -1, {zero, one}});
    const int joined = static_cast<int>(nodes.size()) - 1;
    auto place = std::find_if(list.begin(), list.end(), [&](int entry) {
      return nodes[static_cast<size_t>(entry)].count < nodes[static_cast<size_t>(joined)].count;
    });
    list.insert(place, joined);
  }
  std::string out;
  PutLittleEndian32(out, static_cast<uint32_t>(bytes.size()));
  uint8_t partial = 0;
  int filled = 0;
  const auto put_bit = [&](int bit) {
    partial = static_cast<uint8_t>(partial | bit << filled);
    if (++filled == 8) {
      out += static_cast<char>(partial);
      partial = 0;
      filled = 0;
    }
  };
  std::array<std::vector<int>, 256> codes;
  // The tree in pre-order, and each leaf's code on the way.
  std::vector<std::pair<int, std::vector<int>>> stack = {{list.front(), {}}};
  while (!stack.empty()) {
    auto [node, path] = stack.back();
    stack.pop_back();
    const Node& here = nodes[static_cast<size_t>(node)];
    if (here.value >= 0) {
      put_bit(0);
      for (int bit = 0; bit < 8; ++bit) put_bit(here.value >> bit & 1);
      codes[static_cast<size_t>(here.value)] = path;
      continue;
    }
    put_bit(1);
    std::vector<int> one = path;
    one.push_back(1);
    path.push_back(0);
    stack.push_back({here.children[1], one});
    stack.push_back({here.children[0], path});
  }
  for (const char byte : bytes) {
    for (const int bit : codes[static_cast<uint8_t>(byte)]) put_bit(bit);
  }
  if (filled > 0) out += static_cast<char>(partial);
  return out;
}

std::string UzHeaderBytes(const std::string& name, uint32_t signature) {
  std::string out;
  PutLittleEndian32(out, signature);
  // The length with its NUL, as a compact index.
  uint32_t length = static_cast<uint32_t>(name.size() + 1);
  uint8_t first = static_cast<uint8_t>(length & 0x3F);
  length >>= 6;
  if (length > 0) first |= 0x40;
  out += static_cast<char>(first);
  while (length > 0) {
    uint8_t byte = static_cast<uint8_t>(length & 0x7F);
    length >>= 7;
    if (length > 0) byte |= 0x80;
    out += static_cast<char>(byte);
  }
  return out + name + '\0';
}

std::string UzBlock(uint32_t length, uint32_t first, uint32_t last, const std::string& column) {
  std::string block;
  PutLittleEndian32(block, length);
  PutLittleEndian32(block, first);
  PutLittleEndian32(block, last);
  return block + column;
}

std::string UzFileOfBlocks(const std::string& blocks, const std::string& name, uint32_t signature) {
  std::string stream = UzMoveToFront(blocks);
  if (signature == 5678) stream = UzRunLengths(stream);
  return UzHeaderBytes(name, signature) + UzHuffman(stream);
}

std::string UzFile(const std::string& package, const std::string& name, uint32_t signature) {
  // The tests store a package in both signatures, one after the other: the
  // block sort, most of the work, is done once for the two.
  static std::string last_package;
  static std::optional<std::string> last_blocks;
  if (!last_blocks || package != last_package) {
    last_blocks = UzBlockSort(UzRunLengths(package));
    last_package = package;
  }
  return UzFileOfBlocks(*last_blocks, name, signature);
}
