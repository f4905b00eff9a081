#include "extract/candidate_blocks.h"

#include <algorithm>
#include <bitset>
#include <vector>

namespace {

constexpr int BucketCount = 8;

// The half-bytes a bucket holds: of the first byte, low and high, and of
// the fourth. It takes every combination of them for a candidate.
struct Bucket {
  std::bitset<16> halves[4];
  bool empty = true;

  size_t PairsCovered() const {
    size_t pairs = 1;
    for (const std::bitset<16>& set : halves) pairs *= set.count();
    return empty ? 0 : pairs;
  }
};

Bucket With(Bucket bucket, uint8_t first, uint8_t fourth) {
  bucket.halves[0].set(first & 0x0F);
  bucket.halves[1].set(first >> 4);
  bucket.halves[2].set(fourth & 0x0F);
  bucket.halves[3].set(fourth >> 4);
  bucket.empty = false;
  return bucket;
}

}  // namespace

CandidateTables MakeCandidateTables(std::span<const ModuleSignature> signatures) {
  // Placed in the order of their fourth byte, pairs that share it (the
  // channel counts of "4CHN", "6CHN", ...) fall into one bucket.
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  for (const ModuleSignature& signature : signatures) {
    pairs.emplace_back(static_cast<uint8_t>(signature.tag[3]), static_cast<uint8_t>(signature.tag[0]));
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  Bucket buckets[BucketCount];
  for (const auto& [fourth, first] : pairs) {
    int best = 0;
    size_t best_growth = SIZE_MAX;
    for (int i = 0; i < BucketCount; ++i) {
      const size_t growth =
          With(buckets[i], first, fourth).PairsCovered() - buckets[i].PairsCovered();
      // On a tie an occupied bucket is widened, keeping the empty ones for
      // pairs that fit nowhere.
      if (growth < best_growth || (growth == best_growth && buckets[best].empty && !buckets[i].empty)) {
        best = i;
        best_growth = growth;
      }
    }
    buckets[best] = With(buckets[best], first, fourth);
  }

  CandidateTables tables = {};
  uint8_t* const halves[4] = {tables.first_low, tables.first_high, tables.fourth_low,
                              tables.fourth_high};
  for (int i = 0; i < BucketCount; ++i) {
    for (int half = 0; half < 4; ++half) {
      for (int value = 0; value < 16; ++value) {
        if (buckets[i].halves[half].test(value)) halves[half][value] |= static_cast<uint8_t>(1 << i);
      }
    }
  }
  return tables;
}

size_t NextCandidateBlockPortable(const CandidateTables& tables, const uint8_t* data, size_t from,
                                  size_t positions, uint64_t* candidates) {
  size_t index = from;
  for (; index + CandidateBlockSize <= positions; index += CandidateBlockSize) {
    uint64_t found = 0;
    for (size_t i = 0; i < CandidateBlockSize; ++i) {
      const bool candidate = CandidateBuckets(tables, data[index + i], data[index + i + 3]) != 0;
      found |= static_cast<uint64_t>(candidate) << i;
    }
    if (found != 0) {
      *candidates = found;
      return index;
    }
  }
  *candidates = 0;
  return index;
}
