// Processors without a kernel of their own run the portable one.
#include "extract/candidate_blocks.h"

size_t NextCandidateBlock(const CandidateTables& tables, const uint8_t* data, size_t from,
                          size_t positions, uint64_t* candidates) {
  return NextCandidateBlockPortable(tables, data, from, positions, candidates);
}

std::span<const CandidateKernel> CandidateKernels() {
  static const CandidateKernel kernels[] = {{"portable", NextCandidateBlockPortable}};
  return kernels;
}
