// The module found and copied: each kind with the package data after it,
// the skip and the copy through reads and writes that come back short, an
// output that is there already, and an output that would be the package.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "extract/formats/signature_table.h"
#include "extract/scan/scan.h"
#include "tests/end_to_end/sonorift_test.h"

namespace {

TEST_F(SonoriftTest, ExtractsEachKindWithThePackageDataAfterIt) {
  for (ModuleKind kind : AllModuleKinds) {
    const std::string package = Filler(70000, 3) + FakeModule(kind, 4000) + Filler(500, 4);
    const std::string output = std::string("pkg") + Extension(kind);
    SCOPED_TRACE(output);
    WriteBytes(dir.Path("pkg.umx"), package);
    const ToolRun run = Run({"pkg.umx"});
    EXPECT_EQ(run.out, Extracted(kind, output, 4500));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(output)), package.substr(70000)));
  }
}

TEST_F(SonoriftTest, FindsTagsAtTheEdgesOfBlocksNearTheEndOfARead) {
  // Tags at the first and last lanes of the 64-byte blocks the vector
  // kernels look at, where the first read stops testing (some hundred bytes
  // before its end) and at its end: the build for each processor finds
  // each where it stands.
  const size_t read_end = ScanBufferSize;
  for (const ModuleKind kind : {ModuleKind::ImpulseTracker, ModuleKind::ProTracker}) {
    const std::string module = FakeModule(kind, FakeModuleSize(kind) + 100);
    const size_t tag_at = kind == ModuleKind::ProTracker ? 1080 : 0;
    for (const size_t block : {read_end - 576, read_end - 512, read_end - 64, read_end}) {
      for (const size_t lane : {size_t{0}, size_t{1}, size_t{62}, size_t{63}}) {
        const size_t start = block + lane - tag_at;
        SCOPED_TRACE(std::string(Extension(kind)) + " tag at " + std::to_string(block + lane));
        WriteBytes(dir.Path("pkg.umx"), Filler(start) + module + Filler(1000));
        const ToolRun run = Run({"pkg.umx"});
        EXPECT_EQ(run.out, Extracted(kind, std::string("pkg") + Extension(kind), module.size() + 1000));
        EXPECT_EQ(run.status, 0);
      }
    }
  }
}

TEST_F(SonoriftTest, FindsATagThatEndsALongRunOfCandidates) {
  // After 64 to 127 blocks of 64 bytes without one, a tag's opening pair in
  // each of 300 blocks and more, the module's tag in the last lane of the
  // last: the kernel's room for blocks runs out in the middle of the bytes
  // it takes at a time, and the tag is found where it stands. The tests
  // run once for each kernel the processor has.
  std::string pair;
  for (const ModuleSignature& signature : ModuleSignatures) {
    if (signature.search_pair_at == 0 && pair.empty()) pair = signature.tag.substr(0, 2);
  }
  ASSERT_EQ(pair.size(), 2u);
  for (const ModuleKind kind : {ModuleKind::ImpulseTracker, ModuleKind::ProTracker}) {
    const std::string module = FakeModule(kind, FakeModuleSize(kind) + 100);
    const size_t tag_at = kind == ModuleKind::ProTracker ? 1080 : 0;
    size_t pair_at = SIZE_MAX;
    for (const ModuleSignature& signature : ModuleSignatures) {
      if (module.compare(tag_at, signature.tag.size(), signature.tag) == 0) {
        pair_at = tag_at + static_cast<size_t>(signature.search_pair_at);
      }
    }
    ASSERT_NE(pair_at, SIZE_MAX);
    for (const size_t gap : {size_t{64}, size_t{100}, size_t{127}}) {
      // The first block is looked at position by position; the kernel
      // starts at the second.
      const size_t run_from = (1 + gap) * 64;
      const size_t run = 320;
      std::string package = Filler(run_from + run * 64, static_cast<uint32_t>(gap));
      for (size_t block = 0; block + 1 < run; ++block) package.replace(run_from + block * 64 + 40, 2, pair);
      const size_t start = run_from + run * 64 - 1 - pair_at;
      package = package.substr(0, start) + module + Filler(1000);
      SCOPED_TRACE(std::string(Extension(kind)) + " after a gap of " + std::to_string(gap) + " blocks");
      WriteBytes(dir.Path("pkg.umx"), package);
      const ToolRun run_of_tool = Run({"pkg.umx"});
      EXPECT_EQ(run_of_tool.out, Extracted(kind, std::string("pkg") + Extension(kind), module.size() + 1000));
      EXPECT_EQ(run_of_tool.status, 0);
      EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(std::string("pkg") + Extension(kind))), package.substr(start)));
    }
  }
}

TEST_F(SonoriftTest, SkipsToTheModuleInChunksOfReads) {
  SKIP_FOR_WINDOWS_TOOL("the reads are traced by the fault library");
  // The reads of the copy's own handle on the package: the skip, then the
  // module's 100 bytes, then the final empty read.
  const struct {
    size_t start;
    std::vector<std::string> reads;
  } cases[] = {
      {65535, {"65535 65535", "65535 100", "65535 0"}},
      {65536, {"65535 65535", "1 1", "65535 100", "65535 0"}},
      {131071, {"65535 65535", "65535 65535", "1 1", "65535 100", "65535 0"}},
  };
  for (const auto& skip : cases) {
    SCOPED_TRACE(skip.start);
    unlink(trace_path().c_str());
    const std::string package = Filler(skip.start) + FakeModule(ModuleKind::ImpulseTracker, 100);
    WriteBytes(dir.Path("pkg.umx"), package);
    const ToolRun run = RunWithFaults({"pkg.umx"}, {});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 100));
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(skip.start)));

    std::vector<std::string> opens_of_package;
    std::vector<std::string> copy_reads;
    for (const std::string& line : TraceLines(trace_path())) {
      const std::vector<std::string> words = Words(line);
      if (words[0] == "open" && words[1] == "pkg.umx") opens_of_package.push_back(words[3]);
      if (words[0] == "read" && opens_of_package.size() == 2 && words[1] == opens_of_package[1]) {
        copy_reads.push_back(words[2] + " " + words[3]);
      }
    }
    ASSERT_EQ(opens_of_package.size(), 2u);
    EXPECT_EQ(copy_reads, skip.reads);
  }
}

TEST_F(SonoriftTest, CopesWithReadsThatComeBackShort) {
  SKIP_FOR_WINDOWS_TOOL("short reads come from the fault library");
  // Some file systems hand out less than asked; the scan, the skip and the
  // copy must still see every byte.
  const std::string package =
      Filler(200000) + FakeModule(ModuleKind::ScreamTracker3, 70000) + Filler(999);
  WriteBytes(dir.Path("pkg.umx"), package);
  const ToolRun run = RunWithFaults({"pkg.umx"}, {"FAULT_SHORT_READ=997"});
  const std::string start = UpToWriteTo(ModuleKind::ScreamTracker3, "pkg.s3m");
  EXPECT_EQ(run.out.substr(0, start.size()), start);
  EXPECT_EQ(run.out.substr(run.out.size() - 6), ". Ok\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.s3m")), package.substr(200000)));
}

TEST_F(SonoriftTest, CompletesTheOutputThroughShortWrites) {
  SKIP_FOR_WINDOWS_TOOL("short writes come from the fault library");
  const std::string package = Filler(300) + FakeModule(ModuleKind::ScreamTracker3, 200000);
  WriteBytes(dir.Path("pkg.umx"), package);
  const ToolRun run = RunWithFaults({"pkg.umx"}, {"FAULT_SHORT_WRITE=1000"});
  EXPECT_EQ(run.out, Extracted(ModuleKind::ScreamTracker3, "pkg.s3m", 200000));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.s3m")), package.substr(300)));
  int short_writes = 0;
  for (const std::string& line : TraceLines(trace_path())) {
    const std::vector<std::string> words = Words(line);
    if (words[0] == "write" && words[1] != "1" && words[3] == "1000" && words[2] != "1000") {
      ++short_writes;
    }
  }
  EXPECT_GT(short_writes, 0);
}

TEST_F(SonoriftTest, ReplacesAnExistingOutputWholly) {
  const std::string package = Filler(100) + FakeModule(ModuleKind::FastTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  WriteBytes(dir.Path("pkg.xm"), Filler(200000, 9));
  const ToolRun run = Run({"pkg.umx"});
  EXPECT_EQ(run.out, Extracted(ModuleKind::FastTracker, "pkg.xm", 1000));
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.xm")), package.substr(100)));
}

TEST_F(SonoriftTest, CreatesTheOutputWithTheModesTheUmaskLeaves) {
  SKIP_FOR_WINDOWS_TOOL("file modes and the umask are POSIX ones");
  // As cp and a shell's redirection do: 0666 less the umask, so that a
  // group that shares a folder can write what the tool writes there.
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  for (const auto& [umask, mode] : {std::pair{"002", 0664}, {"000", 0666}, {"022", 0644}}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    unlink(dir.Path("pkg.it").c_str());
    RunOptions options;
    options.wrapper = {"sh", "-c", std::string("umask ") + umask + " && exec \"$@\"", "sh"};
    const ToolRun run = Run({"pkg.umx"}, options);
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 1000));
    struct stat status;
    ASSERT_EQ(stat(dir.Path("pkg.it").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(mode));
  }
}

TEST_F(SonoriftTest, WritesThroughALinkInTheOutputsPlace) {
  // The file the link points to gets the module; the link stays a link.
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  WriteBytes(dir.Path("elsewhere.bin"), Filler(5000, 7));
  std::filesystem::create_symlink("elsewhere.bin", dir.Path("pkg.it"));
  const ToolRun run = Run({"pkg.umx"});
  EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 1000));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("pkg.it")));
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("elsewhere.bin")), package.substr(100)));
}

TEST_F(SonoriftTest, LeavesABareModuleAlone) {
  // Its output name is its own name, and it already is the module.
  const std::string module = FakeModule(ModuleKind::ImpulseTracker, 100000);
  WriteBytes(dir.Path("song.it"), module);
  const Stamp before = StampOf(dir.Path("song.it"));
  const ToolRun run = Run({"song.it"});
  EXPECT_EQ(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "song.it") + " Ok\r\n");
  EXPECT_EQ(run.status, 0);
  ExpectUntouched(before, dir.Path("song.it"));
}

TEST_F(SonoriftTest, RefusesToOverwriteThePackageWithItsModule) {
  // The output would be the package itself, under its own name or through
  // a link: copying would destroy the package.
  const std::string package = Filler(5000) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  const std::string refused = Marker + " Output would overwrite the input: nothing written.\r\n";
  const struct {
    const char* input;
    const char* output;
    bool hard_link;
    bool symbolic_link;
  } cases[] = {
      {"junk.it", "junk.it", false, false},
      {"pkg.umx", "pkg.it", true, false},
      {"other.umx", "other.it", false, true},
  };
  for (const auto& overwrite : cases) {
    SCOPED_TRACE(overwrite.input);
    WriteBytes(dir.Path(overwrite.input), package);
    if (overwrite.hard_link) {
      ASSERT_EQ(link(dir.Path(overwrite.input).c_str(), dir.Path(overwrite.output).c_str()), 0);
    }
    if (overwrite.symbolic_link) {
      ASSERT_EQ(symlink(overwrite.input, dir.Path(overwrite.output).c_str()), 0);
    }
    const Stamp before = StampOf(dir.Path(overwrite.input));
    const ToolRun run = Run({overwrite.input});
    EXPECT_EQ(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, overwrite.output) + "\r\n" + refused);
    EXPECT_EQ(run.status, 103);
    ExpectUntouched(before, dir.Path(overwrite.input));
  }
}

TEST_F(SonoriftTest, CopiesWhatIsLeftOfAPackageCutBeforeTheCopy) {
  SKIP_FOR_WINDOWS_TOOL("the package is cut by the fault library");
  // Another program cuts the package after the scan, before the copy
  // opens it again: the copy writes what is left of the module (nothing,
  // when the package now ends before it) and the run ends as any other.
  const size_t start = 70000;
  const std::string package = Filler(start) + FakeModule(ModuleKind::ImpulseTracker, 100000);
  const struct {
    size_t cut_to;
    size_t left;
  } cases[] = {{0, 0}, {1000, 0}, {start - 1, 0}, {start + 500, 500}};
  for (const auto& cut : cases) {
    SCOPED_TRACE("cut to " + std::to_string(cut.cut_to));
    WriteBytes(dir.Path("pkg.umx"), package);
    RunOptions options;
    options.preload_faults = true;
    options.timeout_seconds = 10;
    options.environment = {"FAULT_CUT_AT_OPEN=2", "FAULT_CUT_TO=" + std::to_string(cut.cut_to)};
    const ToolRun run = Run({"pkg.umx"}, options);
    EXPECT_FALSE(run.timed_out) << "the tool never ended, and was killed after 10 s";
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", cut.left));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(start, cut.left)));
  }
}

TEST_F(SonoriftTest, WritesAnOutputOnAnotherDeviceThatSharesThePackagesInodeNumber) {
  SKIP_FOR_WINDOWS_TOOL("the device and inode numbers come from the fault library");
  // The output's name leads to a file of another file system whose inode
  // number happens to be the package's: it is not the package, and it is
  // written. (The same device and inode is the package itself, which
  // RefusesToOverwriteThePackageWithItsModule tries.)
  ExpectWrittenOverAFileNumbered(0, false);
}

TEST_F(SonoriftTest, WritesAnOutputWhoseFileNumberDiffersFromThePackagesAbove32Bits) {
  // The output is another file of the same file system, whose number is
  // the package's plus 2^32: a volume of that many files numbers them so.
  // It is not the package, and it is written. Under wine the fault
  // library stands between wine and Linux, and wine gives the Windows
  // program the number it reads: 2^32 is its index's high half.
  ExpectWrittenOverAFileNumbered(uint64_t{1} << 32, true);
}

TEST_F(SonoriftTest, RunsCleanUnderValgrind) {
  SKIP_FOR_WINDOWS_TOOL("valgrind runs native programs");
  SKIP_FOR_EMULATED_TOOL("valgrind runs programs of its own processor");
  SKIP_FOR_SANITIZED_TOOL("valgrind can't run a sanitized program");
  if (system("command -v valgrind >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: valgrind is not installed";
  }
  const std::string package = Filler(70000) + FakeModule(ModuleKind::ImpulseTracker, 70000);
  WriteBytes(dir.Path("pkg.umx"), package);
  std::filesystem::create_directory(dir.Path("taken.it"));
  WriteBytes(dir.Path("taken.umx"), package);
  RunOptions options;
  options.timeout_seconds = 120;
  options.wrapper = {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                     "--show-leak-kinds=definite,indirect,possible",
                     "--errors-for-leak-kinds=definite,indirect,possible"};
  const ToolRun extraction = Run({"pkg.umx"}, options);
  EXPECT_EQ(extraction.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 70000));
  EXPECT_EQ(extraction.status, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(70000)));
  EXPECT_EQ(Run({}, options).status, 101);
  EXPECT_EQ(Run({"taken.umx"}, options).status, 1);
}

}  // namespace
