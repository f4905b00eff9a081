// The kernels a run may scan with are exactly those the processor and the
// operating system can run. What they can run is read here from the
// processor itself (cpuid, and xgetbv for the registers the system saves),
// apart from the code under test: a kernel listed that can't run dies of
// an illegal instruction on the user's machine, and one left out is speed
// lost with the same output, which no other test sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/scan/candidate_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

struct Cpuid {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Cpuid Leaf(unsigned leaf, unsigned subleaf = 0) {
  Cpuid r;
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < leaf) return r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

bool Bit(unsigned word, int bit) { return (word >> bit) & 1; }

// The extended control register 0: which register states the operating
// system saves on a switch, and so lets programs use.
uint64_t Xcr0() {
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

std::vector<std::string> KernelsThisProcessorRuns() {
  const Cpuid basic = Leaf(1);
  const Cpuid extended = Leaf(7);
  const bool osxsave = Bit(basic.ecx, 27);
  const uint64_t xcr0 = osxsave ? Xcr0() : 0;
  // SSE and AVX state (bits 1, 2); and the AVX-512 mask and upper
  // registers (bits 5, 6, 7) with them.
  const bool system_saves_ymm = (xcr0 & 0x6) == 0x6;
  const bool system_saves_zmm = (xcr0 & 0xE6) == 0xE6;

  const bool ssse3 = Bit(basic.ecx, 9);
  const bool avx2 = Bit(basic.ecx, 28) && Bit(extended.ebx, 5) && system_saves_ymm;
  const bool avx512 = Bit(extended.ebx, 16) && Bit(extended.ebx, 30) && system_saves_zmm;
  const bool vbmi = Bit(extended.ecx, 1);

  // Each kernel needs all that the one before it needs.
  std::vector<std::string> kernels = {"portable"};
  if (!ssse3) return kernels;
  kernels.push_back("ssse3");
  if (!avx2) return kernels;
  kernels.push_back("avx2");
  if (!avx512) return kernels;
  kernels.push_back("avx512");
  if (!vbmi) return kernels;
  kernels.push_back("avx512vbmi");
  return kernels;
}

#elif defined(__aarch64__)

// Every 64-bit ARM processor has NEON.
std::vector<std::string> KernelsThisProcessorRuns() { return {"portable", "neon"}; }

#elif defined(__EMSCRIPTEN__)

// The page's program for browsers with SIMD; it loads the portable build
// in one without.
std::vector<std::string> KernelsThisProcessorRuns() { return {"portable", "simd128"}; }

#else

std::vector<std::string> KernelsThisProcessorRuns() { return {"portable"}; }

#endif

TEST(KernelListTest, ListsEveryKernelTheProcessorAndSystemCanRunAndNoOther) {
  const std::vector<std::string> expected =
      SONORIFT_PORTABLE_SCAN_ONLY ? std::vector<std::string>{"portable"} : KernelsThisProcessorRuns();
  std::vector<std::string> listed;
  for (const CandidateKernel& kernel : CandidateKernels()) listed.push_back(kernel.name);
  EXPECT_EQ(listed, expected);
}

}  // namespace
