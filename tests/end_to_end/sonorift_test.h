// The fixture of the tests of the tool as a user runs it, which look at the
// exact console bytes, the exit status and the files left behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/builders/test_files.h"
#include "tests/harness/tool_checks.h"
#include "tests/harness/tool_run.h"

class SonoriftTest : public ToolTest {
 protected:
  // Runs the tool on a package whose output name leads to an older file,
  // which the fault library reports with the package's inode number plus
  // `added` (and on the package's device, where same_device is set); that
  // file is not the package, and the module must be written over it.
  void ExpectWrittenOverAFileNumbered(uint64_t added, bool same_device) {
    const std::string package = Filler(5000) + FakeModule(ModuleKind::ImpulseTracker, 1000);
    WriteBytes(dir.Path("pkg.umx"), package);
    WriteBytes(dir.Path("pkg.it"), "an older extraction");
    struct stat package_status;
    struct stat output_status;
    ASSERT_EQ(stat(dir.Path("pkg.umx").c_str(), &package_status), 0);
    ASSERT_EQ(stat(dir.Path("pkg.it").c_str(), &output_status), 0);
    std::vector<std::string> faults = {"FAULT_ALIAS_INODE=" + std::to_string(output_status.st_ino) + " " +
                                       std::to_string(package_status.st_ino + added)};
    if (same_device) faults.push_back("FAULT_ALIAS_SAME_DEVICE=1");
    const ToolRun run = RunWithFaults({"pkg.umx"}, faults);
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 1000));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(5000)));
  }
};
