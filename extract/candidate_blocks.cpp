/*
 * Tests positions one by one, 64 to a block, and stops at the first block with a candidate, its
 * results packed into a mask where bit i stands for position index + i.
 */
#include "extract/candidate_blocks.h"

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
