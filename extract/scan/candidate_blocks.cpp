// The portable candidate kernel, which every build has: processors without
// a kernel of their own run it, and the tests run it beside the others; and
// the choice of the kernel a run scans with.
#include "extract/scan/candidate_blocks.h"

#include <cstdlib>
#include <cstring>

namespace {

// The bit of the pair that starts at data[position], in the lowest bit.
inline uint64_t PairBit(const CandidateTables& tables, const uint8_t* data, size_t position) {
  const uint32_t pair = static_cast<uint32_t>(data[position]) << 8 | data[position + 1];
  return tables.pairs[pair / 64] >> (pair % 64);
}

}  // namespace

// On a cache line of its own: where the linker happens to put the loops
// otherwise moves this kernel's speed by a sixth from build to build.
[[gnu::aligned(64)]] size_t NextCandidateBlocksPortable(const CandidateTables& tables,
                                                       const uint8_t* data, size_t from,
                                                       size_t positions, CandidateBlock* found,
                                                       size_t* next) {
  size_t index = from;
  size_t count = 0;
  for (; index + CandidateBlockSize <= positions && count < MostCandidateBlocks;
       index += CandidateBlockSize) {
    // Whether the block holds a candidate at all, without placing it: most
    // blocks hold none, and this is half the work of placing each.
    uint64_t any = 0;
    for (size_t i = 0; i < CandidateBlockSize; ++i) any |= PairBit(tables, data, index + i);
    if ((any & 1) == 0) continue;
    uint64_t candidates = 0;
    for (size_t i = 0; i < CandidateBlockSize; ++i) {
      candidates |= (PairBit(tables, data, index + i) & 1) << i;
    }
    found[count++] = {index, candidates};
  }
  *next = index;
  return count;
}

const CandidateKernel& PinnedKernel(std::span<const CandidateKernel> kernels, const char* pinned) {
  for (const CandidateKernel& kernel : kernels) {
    if (pinned != nullptr && std::strcmp(kernel.name, pinned) == 0) return kernel;
  }
  return kernels.back();
}

size_t NextCandidateBlocks(const CandidateTables& tables, const uint8_t* data, size_t from,
                           size_t positions, CandidateBlock* found, size_t* next) {
  // Pinned for benchmarks and bug reports; every kernel finds the same.
  static FindCandidateBlocks* const chosen =
      PinnedKernel(CandidateKernels(), std::getenv("SONORIFT_KERNEL")).find;
  return chosen(tables, data, from, positions, found, next);
}
