// Processors without a kernel of their own, and builds that ask for the
// portable one, run the portable kernel.
#include "extract/scan/candidate_blocks.h"

size_t NextCandidateBlocks(const CandidateTables& tables, const uint8_t* data, size_t from,
                           size_t positions, CandidateBlock* found, size_t* next) {
  return NextCandidateBlocksPortable(tables, data, from, positions, found, next);
}

std::span<const CandidateKernel> CandidateKernels() {
  static const CandidateKernel kernels[] = {{"portable", NextCandidateBlocksPortable}};
  return kernels;
}
