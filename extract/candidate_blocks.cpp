#include "extract/candidate_blocks.h"

#include <algorithm>
#include <bitset>
#include <vector>

namespace {

constexpr size_t BucketCount = 8;

// The half-bytes a bucket holds: of the first byte, low and high, and of
// the second. It takes every combination of them for a candidate.
struct Bucket {
  std::bitset<16> halves[4];

  size_t PairsCovered() const {
    size_t pairs = 1;
    for (const std::bitset<16>& set : halves) pairs *= set.count();
    return pairs;
  }
};

Bucket Joined(const Bucket& a, const Bucket& b) {
  Bucket joined;
  for (int half = 0; half < 4; ++half) joined.halves[half] = a.halves[half] | b.halves[half];
  return joined;
}

}  // namespace

CandidateTables MakeCandidateTables(std::span<const ModuleSignature> signatures) {
  // A bucket for each pair to begin with; then, until the buckets are few
  // enough, the two whose join adds the fewest pairs that no tag begins
  // with are joined. Pairs that differ in one half (the channel counts
  // "4CHN", "6CHN", ...) join first, at no cost.
  std::vector<Bucket> buckets;
  for (const ModuleSignature& signature : signatures) {
    const uint8_t first = static_cast<uint8_t>(signature.tag[0]);
    const uint8_t second = static_cast<uint8_t>(signature.tag[1]);
    Bucket bucket;
    bucket.halves[0].set(first & 0x0F);
    bucket.halves[1].set(first >> 4);
    bucket.halves[2].set(second & 0x0F);
    bucket.halves[3].set(second >> 4);
    buckets.push_back(bucket);
  }
  while (buckets.size() > BucketCount) {
    size_t best_a = 0;
    size_t best_b = 1;
    size_t best_growth = SIZE_MAX;
    for (size_t a = 0; a < buckets.size(); ++a) {
      for (size_t b = a + 1; b < buckets.size(); ++b) {
        const size_t joined = Joined(buckets[a], buckets[b]).PairsCovered();
        const size_t apart = buckets[a].PairsCovered() + buckets[b].PairsCovered();
        const size_t growth = joined > apart ? joined - apart : 0;
        if (growth < best_growth) {
          best_a = a;
          best_b = b;
          best_growth = growth;
        }
      }
    }
    buckets[best_a] = Joined(buckets[best_a], buckets[best_b]);
    buckets.erase(buckets.begin() + static_cast<ptrdiff_t>(best_b));
  }

  CandidateTables tables = {};
  uint8_t* const halves[4] = {tables.first_low, tables.first_high, tables.second_low,
                              tables.second_high};
  for (size_t i = 0; i < buckets.size(); ++i) {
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
      const bool candidate = CandidateBuckets(tables, data[index + i], data[index + i + 1]) != 0;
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
