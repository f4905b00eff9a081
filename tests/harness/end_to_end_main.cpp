// The end-to-end tests' entry point. Besides Google Test's flags it takes
//   --tool=PATH      the tool to test instead of the one built beside it
//   --runner=PATH    a program that runs the tool (wine64 for Windows builds)
//   --emulator=PATH  a program that runs the tool built beside the tests on
//                    an emulated processor (qemu as an older x86 model)
//   --kernel=NAME    runs the tool with SONORIFT_KERNEL=NAME, pinned to that
//                    candidate kernel; exits with 77 (skipped) where this
//                    processor has no such kernel
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "extract/scan/candidate_blocks.h"
#include "tests/harness/tool_run.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string tool;
  std::string runner;
  std::string emulator;
  std::string kernel;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--tool=", 0) == 0) {
      tool = argument.substr(7);
    } else if (argument.rfind("--runner=", 0) == 0) {
      runner = argument.substr(9);
    } else if (argument.rfind("--emulator=", 0) == 0) {
      emulator = argument.substr(11);
    } else if (argument.rfind("--kernel=", 0) == 0) {
      kernel = argument.substr(9);
    } else {
      fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (!tool.empty()) SetToolUnderTest(tool, runner);
  if (!emulator.empty()) SetToolEmulator(emulator);
  if (!kernel.empty()) {
    // The tests' own build has the kernels the tool has.
    if (PinnedKernel(CandidateKernels(), kernel.c_str()).name != kernel) {
      printf("SKIPPED: this processor or build has no %s kernel\n", kernel.c_str());
      return 77;
    }
    setenv("SONORIFT_KERNEL", kernel.c_str(), 1);
  }
  return RUN_ALL_TESTS();
}
