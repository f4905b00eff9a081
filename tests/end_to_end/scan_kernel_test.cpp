// The candidate kernel a run scans with: the one SONORIFT_KERNEL names,
// where the processor has it, and the fastest otherwise. Seen from outside
// the run by a debugger's breakpoints, as the run's output is the same
// whichever kernel scans.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "extract/scan/candidate_blocks.h"
#include "tests/end_to_end/sonorift_test.h"

namespace {

// The function of each kernel, by the name that pins it.
const std::map<std::string, std::string> KernelFunctions = {
    {"portable", "NextCandidateBlocksPortable"}, {"ssse3", "NextCandidateBlocksSsse3"},
    {"avx2", "NextCandidateBlocksAvx2"},         {"avx512", "NextCandidateBlocksAvx512"},
    {"avx512vbmi", "NextCandidateBlocksVbmi"},   {"neon", "NextCandidateBlocksNeon"},
};

TEST_F(SonoriftTest, ScansWithTheKernelThatSonoriftKernelNames) {
  SKIP_FOR_WINDOWS_TOOL("gdb debugs native programs");
  SKIP_FOR_EMULATED_TOOL("gdb debugs programs of its own processor");
  SKIP_FOR_SANITIZED_TOOL("the sanitizers' runtime stands in gdb's way");
  if (!Shell("command -v gdb")) GTEST_SKIP() << "SKIPPED: gdb is not installed";
  // The kernels of the tests' build are the tool's.
  const auto kernels = CandidateKernels();
  const std::string fastest = kernels.back().name;
  std::vector<std::string> wrapper = {"gdb", "-batch", "-nx"};
  for (const CandidateKernel& kernel : kernels) {
    ASSERT_EQ(KernelFunctions.count(kernel.name), 1u) << kernel.name;
    wrapper.insert(wrapper.end(), {"-ex", "break " + KernelFunctions.at(kernel.name)});
  }
  wrapper.insert(wrapper.end(), {"-ex", "run", "-ex", "kill", "--args"});
  WriteBytes(dir.Path("pkg.umx"), Filler(300000));

  std::map<std::string, std::string> cases;
  for (const CandidateKernel& kernel : kernels) cases[kernel.name] = kernel.name;
  // A name that no kernel has, or that this processor lacks, changes
  // nothing.
  for (const auto& [name, function] : KernelFunctions) {
    if (!cases.count(name)) cases[name] = fastest;
  }
  for (const char* name : {"", "AVX2", "avx", "fastest", " portable"}) cases[name] = fastest;
  // "Breakpoint 3, (anonymous namespace)::NextCandidateBlocksAvx2 (tables=..." with a line table;
  // "Breakpoint 3, 0x... in (anonymous namespace)::NextCandidateBlocksAvx2(CandidateTables ..." without.
  const std::regex stop(
      "\nBreakpoint [0-9]+, (?:0x[0-9a-f]+ in )?(?:\\(anonymous namespace\\)::)?(NextCandidateBlocks[A-Za-z0-9]+)[ (]");
  for (const auto& [pinned, expected] : cases) {
    SCOPED_TRACE("SONORIFT_KERNEL=" + pinned);
    RunOptions options;
    options.wrapper = wrapper;
    options.environment = {"SONORIFT_KERNEL=" + pinned};
    options.timeout_seconds = 60;
    const ToolRun run = Run({"pkg.umx"}, options);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.out, found, stop)) << run.out;
    EXPECT_EQ(found[1], KernelFunctions.at(expected));
  }
}

}  // namespace
