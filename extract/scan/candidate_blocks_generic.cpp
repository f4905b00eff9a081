// Processors without a kernel of their own, and builds that ask for the
// portable one, run the portable kernel.
#include "extract/scan/candidate_blocks.h"

std::span<const CandidateKernel> CandidateKernels() {
  static const CandidateKernel kernels[] = {{"portable", NextCandidateBlocksPortable}};
  return kernels;
}
