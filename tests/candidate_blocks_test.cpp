#include "extract/candidate_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "extract/extract.h"
#include "tests/test_files.h"

namespace {

const CandidateTables& Tables() {
  static const CandidateTables tables = MakeCandidateTables(ModuleSignatures);
  return tables;
}

const uint8_t* Bytes(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// The two bytes the candidate search looks for a tag by.
std::string_view SearchPair(const ModuleSignature& signature) {
  return signature.tag.substr(static_cast<size_t>(signature.search_pair_at), 2);
}

TEST(CandidateBlocksTest, EveryTagIsACandidateAndFewOtherPairsAre) {
  for (const ModuleSignature& signature : ModuleSignatures) {
    EXPECT_NE(CandidateBuckets(Tables(), SearchPair(signature)[0], SearchPair(signature)[1]), 0)
        << signature.tag;
  }
  // Each pair that passes besides the tags' costs the scan a look at every
  // position where it stands: with the tables as built, random bytes give a
  // candidate at about one position in 700.
  int pairs = 0;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      pairs += CandidateBuckets(Tables(), static_cast<uint8_t>(first), static_cast<uint8_t>(second)) != 0;
    }
  }
  EXPECT_LE(pairs, 96);
}

// Walks the blocks a kernel flags, as the scan does, and gives the block
// and the candidate bits of the first it stops at that reaches `offset`.
size_t BlockFlaggedFor(FindCandidateBlock* find, const std::string& bytes, size_t offset,
                       uint64_t* candidates) {
  const size_t positions = bytes.size() - 1;
  size_t index = 0;
  for (;;) {
    index = find(Tables(), Bytes(bytes), index, positions, candidates);
    if (*candidates == 0 || index + CandidateBlockSize > offset) return index;
    index += CandidateBlockSize;
  }
}

TEST(CandidateBlocksTest, EveryKernelFlagsEveryTagAtAnyLane) {
  for (const CandidateKernel& kernel : CandidateKernels()) {
    for (const ModuleSignature& signature : ModuleSignatures) {
      for (size_t offset = 0; offset < 3 * CandidateBlockSize; ++offset) {
        std::string bytes = Filler(4 * CandidateBlockSize + 1, static_cast<uint32_t>(offset));
        bytes.replace(offset, 2, SearchPair(signature));
        uint64_t candidates;
        const size_t block = BlockFlaggedFor(kernel.find, bytes, offset, &candidates);
        SCOPED_TRACE(std::string(kernel.name) + " kernel, " + std::string(signature.tag) + " at " +
                     std::to_string(offset));
        ASSERT_LE(block, offset);
        ASSERT_LT(offset, block + CandidateBlockSize);
        EXPECT_TRUE((candidates >> (offset - block)) & 1);
      }
    }
  }
}

TEST(CandidateBlocksTest, EveryKernelAgreesWithTheBytePairs) {
  // Random bytes, with a candidate now and then in most blocks; each kernel
  // must flag exactly the positions the tables name.
  std::mt19937 random(11);
  std::string bytes(64 * 1024 + 1, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  const size_t positions = bytes.size() - 1;
  for (const CandidateKernel& kernel : CandidateKernels()) {
    SCOPED_TRACE(kernel.name);
    size_t index = 0;
    size_t blocks_flagged = 0;
    while (index < positions) {
      uint64_t candidates;
      const size_t block = kernel.find(Tables(), Bytes(bytes), index, positions, &candidates);
      for (size_t position = index; position < std::min(block, positions); ++position) {
        ASSERT_EQ(CandidateBuckets(Tables(), bytes[position], bytes[position + 1]), 0)
            << "a candidate at " << position << " was skipped";
      }
      if (candidates == 0) {
        EXPECT_EQ(block, positions - positions % CandidateBlockSize);
        break;
      }
      ++blocks_flagged;
      for (size_t bit = 0; bit < CandidateBlockSize; ++bit) {
        const bool expected = CandidateBuckets(Tables(), bytes[block + bit], bytes[block + bit + 1]) != 0;
        ASSERT_EQ((candidates >> bit) & 1, expected) << "position " << block + bit;
      }
      index = block + CandidateBlockSize;
    }
    EXPECT_GT(blocks_flagged, 10u);
  }
}

TEST(CandidateBlocksTest, EveryKernelFlagsATagInTheLastBlockOfAShortBuffer) {
  // Buffers of one, two and three blocks exactly, a tag at the first, a
  // middle and the last lane of the last block: the kernels that take two
  // blocks a round end on a block of their own.
  const std::string_view pair = SearchPair(ModuleSignatures[0]);
  for (const CandidateKernel& kernel : CandidateKernels()) {
    for (size_t blocks = 1; blocks <= 3; ++blocks) {
      for (const size_t lane : {size_t{0}, size_t{5}, size_t{63}}) {
        SCOPED_TRACE(std::string(kernel.name) + " kernel, " + std::to_string(blocks) +
                     " blocks, lane " + std::to_string(lane));
        const size_t positions = blocks * CandidateBlockSize;
        std::string bytes = Filler(positions + 1, static_cast<uint32_t>(blocks));
        const size_t last_block = positions - CandidateBlockSize;
        bytes.replace(last_block + lane, 2, pair);
        uint64_t candidates = 0;
        EXPECT_EQ(kernel.find(Tables(), Bytes(bytes), 0, positions, &candidates), last_block);
        EXPECT_EQ(candidates, uint64_t{1} << lane);
      }
    }
  }
}

TEST(CandidateBlocksTest, SkipsBlocksWithoutCandidatesAndStopsBeforeTheTail) {
  const std::string bytes = Filler(10 * CandidateBlockSize + 50);
  const size_t positions = bytes.size() - 1;
  for (const CandidateKernel& kernel : CandidateKernels()) {
    uint64_t candidates = 1;
    EXPECT_EQ(kernel.find(Tables(), Bytes(bytes), 0, positions, &candidates),
              10 * CandidateBlockSize)
        << kernel.name;
    EXPECT_EQ(candidates, 0u) << kernel.name;
  }
}

}  // namespace
