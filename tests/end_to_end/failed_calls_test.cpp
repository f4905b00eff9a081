// The tool when things go wrong: every I/O call of a run failed in turn, and
// packages that can be read but not written, or that are huge.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extract/formats/mp3.h"
#include "tests/builders/test_files.h"
#include "tests/builders/uz_encoder.h"
#include "tests/harness/tool_checks.h"
#include "tests/harness/tool_run.h"

namespace {

struct CallToFail {
  std::string family;
  int nth;
  bool console_write;
  std::string line;
};

class SonoriftFaultsTest : public ToolTest {
 protected:
  // Runs the tool on package, whose module of kind starts at module_start,
  // failing each I/O call after the driver's open in turn with each of
  // three errors: every run ends with status 1 and the report for that
  // call, at the same place whatever the error; the package is untouched,
  // and the output holds a prefix of the module. Gives the number of calls
  // failed, by family. Where stored is given, the file holds it (the
  // package stored as a download file) in place of the package.
  std::map<std::string, int> FailEveryCallInTurn(const std::string& package, size_t module_start,
                                                 ModuleKind kind, const std::string& stored = "") {
    const std::string module = package.substr(module_start);
    const std::string output = std::string("pkg") + Extension(kind);
    WriteBytes(dir.Path("pkg.umx"), stored.empty() ? package : stored);
    const Stamp before = StampOf(dir.Path("pkg.umx"));

    // A clean run, traced: the calls to fail, one at a time, are those
    // after the driver's open, which ends before the scan's first position
    // query.
    const ToolRun clean = RunWithFaults({"pkg.umx"}, {});
    EXPECT_EQ(clean.out, Extracted(kind, output, module.size()));
    std::vector<CallToFail> calls;
    std::map<std::string, int> seen;
    bool scanning = false;
    for (const std::string& line : TraceLines(trace_path())) {
      const std::vector<std::string> words = Words(line);
      const int nth = ++seen[words[0]];
      scanning = scanning || words[0] == "lseek";
      if (scanning) calls.push_back({words[0], nth, words[0] == "write" && words[1] == "1", line});
    }
    std::map<std::string, int> families;
    for (const CallToFail& call : calls) ++families[call.family];

    const struct {
      int error;
      const char* text;
    } errors[] = {{EIO, "I/O error 5\\."}, {ENOSPC, "I/O error 28\\."}, {EACCES, "File access denied\\."}};
    const std::regex report(ReportPattern("([a-z_]+\\.cpp)", "(.*)") + "$");
    for (const CallToFail& call : calls) {
      std::string first_location;
      for (const auto& error : errors) {
        SCOPED_TRACE(call.line + " failing with errno " + std::to_string(error.error));
        unlink(dir.Path(output).c_str());
        unlink(trace_path().c_str());
        const ToolRun run = RunWithFaults(
            {"pkg.umx"}, {"FAULT_CALL=" + call.family, "FAULT_NTH=" + std::to_string(call.nth),
                          "FAULT_ERRNO=" + std::to_string(error.error)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.signal, 0);
        ExpectUntouched(before, dir.Path("pkg.umx"));
        if (FileExists(dir.Path(output))) {
          const std::string written = ReadBytes(dir.Path(output));
          EXPECT_TRUE(SameBytes(written, module.substr(0, written.size())));
        }
        if (call.console_write) continue;

        // What came before the report is what a clean run shows up to there.
        std::smatch parts;
        const size_t report_start = run.out.find("Exception ");
        if (report_start == std::string::npos) {
          ADD_FAILURE() << run.out;
          continue;
        }
        const std::string shown = run.out.substr(0, report_start);
        const std::string tail = run.out.substr(report_start);
        EXPECT_EQ(clean.out.substr(0, shown.size()), shown);
        if (!std::regex_match(tail, parts, report)) {
          ADD_FAILURE() << tail;
          continue;
        }
        EXPECT_TRUE(std::regex_match(parts[4].str(), std::regex(error.text))) << parts[4];
        EXPECT_NE(SourceLine(parts[2], std::stoi(parts[3])).find("IO_FAILED"), std::string::npos)
            << parts[2] << ":" << parts[3];
        const std::string location = parts[1].str() + " " + parts[2].str() + ":" + parts[3].str();
        if (first_location.empty()) first_location = location;
        // The same failed call is reported at the same place, whatever the
        // error and however often.
        EXPECT_EQ(location, first_location);
      }
    }
    return families;
  }
};

TEST_F(SonoriftFaultsTest, EveryFailedCallEndsWithTheReportAndHarmsNothing) {
  SKIP_FOR_WINDOWS_TOOL("the failed calls come from the fault library");
  const std::string package = Filler(70000) + FakeModule(ModuleKind::ImpulseTracker, 150000) +
                              Filler(1000, 2);
  std::map<std::string, int> families = FailEveryCallInTurn(package, 70000, ModuleKind::ImpulseTracker);
  int calls = 0;
  for (const auto& [family, count] : families) calls += count;
  EXPECT_GT(calls, 30);
  for (const char* family : {"open", "read", "write", "lseek", "fstat", "fcntl", "ftruncate", "close"}) {
    EXPECT_GT(families[family], 0) << "the run makes no " << family << " call to fail";
  }
}

TEST_F(SonoriftFaultsTest, EveryFailedCallOfADownloadFilesRunEndsTheSameWay) {
  // A package stored as a server's download file, its module in its second
  // block of the block sort (262,144 bytes each), the module's check
  // reading past the scan's read and asking how far the package reaches:
  // the reads of the decoding streams, the scan's, its far reads' and the
  // copy's, fail in turn.
  SKIP_FOR_WINDOWS_TOOL("the failed calls come from the fault library");
  const std::string mp3 = std::string("ID3\x03\0\0\0\x10\0\0", 10) + Filler(0x40000) +
                          MpegFrames(FramesThatProveAudio) + Filler(500, 3);
  const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(300000) + mp3 + Filler(1000, 2);
  const std::string stored = UzFile(package, "pkg.umx", 5678);
  const std::map<std::string, int> families = FailEveryCallInTurn(package, 300004, ModuleKind::TaggedMp3, stored);
  EXPECT_GT(families.at("read"), 4);
  EXPECT_GT(families.at("lseek"), 4);
  // Each byte of the file is read about once by the scan's streams, and
  // the copy reads from the start of the block before its module: less
  // than twice the file in all, where decoding each stream from the file's
  // first byte read it four times.
  unlink(trace_path().c_str());
  RunWithFaults({"pkg.umx"}, {});
  size_t bytes_read = 0;
  for (const std::string& line : TraceLines(trace_path())) {
    const std::vector<std::string> words = Words(line);
    if (words[0] == "read" && std::stoi(words[1]) > 2) bytes_read += std::stoul(words[3]);
  }
  EXPECT_LT(bytes_read, 2 * stored.size());
  EXPECT_GT(bytes_read, stored.size());
}

TEST_F(SonoriftFaultsTest, EveryFailedCallOfACheckThatReadsAheadEndsTheSameWay) {
  // An MP3 whose ID3 tag ends past the scan's first read: its check reads
  // the audio there, moving the package's position and back.
  SKIP_FOR_WINDOWS_TOOL("the failed calls come from the fault library");
  const std::string mp3 = std::string("ID3\x03\0\0\0\x20\0\0", 10) + Filler(0x80000) +
                          MpegFrames(FramesThatProveAudio) + Filler(500, 3);
  const std::string package = Filler(3000) + mp3 + Filler(1000, 2);
  const std::map<std::string, int> families = FailEveryCallInTurn(package, 3000, ModuleKind::TaggedMp3);
  // The scan's position query; the check's query, its move to the audio
  // and back; the copy's return to the start of the emptied output.
  EXPECT_EQ(families.at("lseek"), 5);
}

// What addr2line makes of an address of the tool: "path:line", or "" when
// it can't say.
std::string SourceOfAddress(uint32_t address) {
  char command[1024];
  snprintf(command, sizeof command, "'%s' -e '%s' 0x%x 2>/dev/null", SONORIFT_ADDR2LINE,
           ToolPath().c_str(), address);
  const std::string text = ShellOutput(command);
  return text.substr(0, text.find_first_of(" \n"));  // Without "(discriminator N)".
}

// The instruction of the tool that ends where location (counted from the
// start of its image) begins, as objdump shows it; "" when none ends there.
std::string InstructionEndingAt(uint32_t location) {
  // objdump gives addresses as the image is laid out: from 0 in a
  // position-independent program, from its first segment's address in
  // another.
  const std::string segments = ShellOutput("readelf -lW '" + ToolPath() + "' 2>/dev/null");
  std::smatch load;
  uint64_t image_start = 0;
  if (std::regex_search(segments, load, std::regex("LOAD +0x0+ +0x([0-9a-f]+)"))) {
    image_start = std::stoull(load[1], nullptr, 16);
  }
  char wanted[32];
  snprintf(wanted, sizeof wanted, "%llx:\t", static_cast<unsigned long long>(image_start + location));
  std::istringstream listing(
      ShellOutput("'" SONORIFT_OBJDUMP "' -d --no-show-raw-insn '" + ToolPath() + "' 2>/dev/null"));
  // Instruction lines: "    1c2d:\tcall   1b00 <_Z15FailWithIoError...>".
  const std::regex instruction("^ +[0-9a-f]+:\t.*");
  std::string previous;
  for (std::string line; std::getline(listing, line);) {
    if (!std::regex_match(line, instruction)) continue;
    if (line.compare(line.find_first_not_of(' '), strlen(wanted), wanted) == 0) return previous;
    previous = line;
  }
  return "";
}

TEST_F(SonoriftFaultsTest, ReportedLocationsLandOnTheReportedLines) {
  // The location is the return address of the failed check, counted from
  // the start of the program's image: one byte back from it is the call,
  // which the line table places on the check's line, and the call ends
  // exactly there.
  SKIP_FOR_WINDOWS_TOOL("the failed calls come from the fault library");
  if (!Shell("command -v '" SONORIFT_ADDR2LINE "' && command -v '" SONORIFT_OBJDUMP "' && command -v readelf")) {
    GTEST_SKIP() << "SKIPPED: addr2line, objdump or readelf is not installed";
  }
  if (SourceOfAddress(0).empty() || !Shell("readelf -S '" + ToolPath() + "' | grep -q debug_line")) {
    GTEST_SKIP() << "SKIPPED: the tool was built without a line table (-g)";
  }
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  WriteBytes(dir.Path("empty.umx"), "");
  const struct {
    std::vector<std::string> faults;
    const char* input;
    const char* file;
  } cases[] = {
      {{"FAULT_CALL=read", "FAULT_NTH=1"}, "pkg.umx", "scan.cpp"},
      {{"FAULT_CALL=fstat", "FAULT_NTH=2"}, "pkg.umx", "scan.cpp"},
      {{"FAULT_CALL=close", "FAULT_NTH=1"}, "empty.umx", "main.cpp"},
      {{"FAULT_CALL=ftruncate", "FAULT_NTH=1"}, "pkg.umx", "copy.cpp"},
      {{"FAULT_CALL=open", "FAULT_NTH=3"}, "pkg.umx", "copy.cpp"},
  };
  const std::regex report(ReportPattern("([a-z_]+\\.cpp)", ".*") + "$");
  std::set<std::string> locations;
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.faults[0] + " " + failure.faults[1]);
    const ToolRun run = RunWithFaults({failure.input}, failure.faults);
    const size_t report_start = run.out.find("Exception ");
    ASSERT_NE(report_start, std::string::npos) << run.out;
    std::smatch parts;
    const std::string tail = run.out.substr(report_start);
    ASSERT_TRUE(std::regex_match(tail, parts, report)) << tail;
    EXPECT_EQ(parts[2], failure.file);
    const uint32_t location = static_cast<uint32_t>(std::stoul(parts[1], nullptr, 16));
    const std::string source = SourceOfAddress(location - 1);
    const std::string expected = "/" + parts[2].str() + ":" + parts[3].str();
    EXPECT_GE(source.size(), expected.size()) << source;
    EXPECT_EQ(source.substr(source.size() - std::min(source.size(), expected.size())), expected)
        << "the report's " << parts[1] << " resolves to " << source;
    // And it is the return address itself: the instruction before it calls
    // the failure report.
    EXPECT_NE(InstructionEndingAt(location).find("FailWithIoError"), std::string::npos)
        << "no call of the failure report ends at " << parts[1] << ": "
        << InstructionEndingAt(location);
    locations.insert(parts[1]);
  }
  EXPECT_EQ(locations.size(), std::size(cases));
}

TEST_F(SonoriftFaultsTest, TheFaultLibrarySeesEveryCallTheToolMakes) {
  // The sweep can only fail the calls the library stands in front of; the
  // system calls strace sees from the program's first console write on must
  // all have passed through it.
  SKIP_FOR_WINDOWS_TOOL("the fault library preloads into native programs");
  SKIP_FOR_SANITIZED_TOOL("the sanitizers make system calls of their own");
  SKIP_FOR_EMULATED_TOOL("strace sees the emulator's system calls, not the program's");
  if (!Shell("command -v strace")) GTEST_SKIP() << "SKIPPED: strace is not installed";
  WriteBytes(dir.Path("pkg.umx"), Filler(70000) + FakeModule(ModuleKind::ImpulseTracker, 70000));
  const std::string strace_path = dir.path + ".strace";
  RunOptions options;
  options.wrapper = {"strace", "-E", std::string("LD_PRELOAD=") + FAULT_INJECT_PATH, "-o",
                     strace_path, "-e",
                     "trace=open,openat,read,write,lseek,fstat,newfstatat,fcntl,ftruncate,close"};
  options.environment = {"FAULT_TRACE=" + trace_path()};
  const ToolRun run = Run({"pkg.umx"}, options);
  ASSERT_EQ(run.status, 0) << "strace could not run the tool";

  const std::map<std::string, std::string> families = {
      {"open", "open"},   {"openat", "open"},      {"read", "read"},   {"write", "write"},
      {"lseek", "lseek"}, {"fstat", "fstat"},      {"newfstatat", "fstat"},
      {"fcntl", "fcntl"}, {"ftruncate", "ftruncate"}, {"close", "close"}};
  std::map<std::string, int> seen_by_strace;
  std::string trace_fd;
  bool started = false;
  // Lines such as: read(3, "..."..., 65536) = 65536
  const std::regex system_call("^([a-z0-9_]+)\\(([^,)]*)");
  std::string quoted_trace_path(1, '"');
  quoted_trace_path.append(trace_path()).append(1, '"');
  for (const std::string& line : TraceLines(strace_path)) {
    if (line.find(quoted_trace_path) != std::string::npos) {
      trace_fd = line.substr(line.rfind(' ') + 1);
      continue;
    }
    std::smatch parts;
    if (!std::regex_search(line, parts, system_call)) continue;
    const std::string call = parts[1];
    const std::string fd = parts[2];
    started = started || (call == "write" && fd == "1");
    if (!started || !families.count(call) || (call == "write" && fd == trace_fd)) continue;
    ++seen_by_strace[families.at(call)];
  }
  unlink(strace_path.c_str());
  std::map<std::string, int> seen_by_library;
  started = false;
  for (const std::string& line : TraceLines(trace_path())) {
    const std::vector<std::string> words = Words(line);
    started = started || (words[0] == "write" && words[1] == "1");
    if (started) ++seen_by_library[words[0]];
  }
  EXPECT_GT(seen_by_strace["read"], 0);
  EXPECT_EQ(seen_by_library, seen_by_strace);
}

TEST_F(SonoriftFaultsTest, ExtractsFromAPackageTheUserCanReadButNotWrite) {
  SKIP_FOR_WINDOWS_TOOL("file modes, users and mounts are POSIX ones here");
  const std::string package = Filler(3000) + FakeModule(ModuleKind::FastTracker, 80000);
  const std::string module = package.substr(3000);
  const std::string extracted = Extracted(ModuleKind::FastTracker, "pkg.xm", module.size());
  int ways_tried = 0;
  const auto expect_extracted = [&](const ToolRun& run) {
    EXPECT_EQ(run.out, extracted);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.xm")), module));
    unlink(dir.Path("pkg.xm").c_str());
    ++ways_tried;
  };

  // Mode 0444, the tool run by an unprivileged user, where that user can
  // reach the build (not from a checkout in a private directory).
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  std::string reachable;
  for (const std::string& word : as_nobody) reachable += word + " ";
  reachable += "test -x '" + ToolPath() + "'";
  if (!ToolRunner().empty()) reachable += " -a -r '" + ToolRunner() + "'";
  if (geteuid() == 0 && Shell("command -v setpriv") && Shell(reachable)) {
    WriteBytes(dir.Path("pkg.umx"), package);
    ASSERT_EQ(chmod(dir.Path("pkg.umx").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    RunOptions options;
    options.wrapper = as_nobody;
    expect_extracted(Run({"pkg.umx"}, options));
    unlink(dir.Path("pkg.umx").c_str());
  }

  // The immutable attribute: even root can't open the file for writing.
  WriteBytes(dir.Path("pkg.umx"), package);
  if (Shell("chattr +i '" + dir.Path("pkg.umx") + "'")) {
    const ToolRun run = Run({"pkg.umx"});
    Shell("chattr -i '" + dir.Path("pkg.umx") + "'");
    expect_extracted(run);
  }

  // The package alone on a read-only mount.
  if (Shell("mount --bind -o ro '" + dir.Path("pkg.umx") + "' '" + dir.Path("pkg.umx") + "'")) {
    const ToolRun run = Run({"pkg.umx"});
    Shell("umount '" + dir.Path("pkg.umx") + "'");
    expect_extracted(run);
  }
  if (ways_tried == 0) {
    GTEST_SKIP() << "SKIPPED: no way to make a file read-only for this user here (not root, "
                    "no setpriv, chattr or bind mounts)";
  }
}

TEST_F(SonoriftFaultsTest, FindsAndCopiesAModulePastFourGiBInASparsePackage) {
  // 5 GiB of holes and a few KiB of module near the end: the scan reads the
  // holes; the copy stays small.
  const off_t module_start = (off_t{5} << 30) - 10000;
  const std::string module = FakeModule(ModuleKind::ScreamTracker3, 6000) + Filler(500);
  const int fd = open(dir.Path("huge.umx").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const bool written = ftruncate(fd, module_start + 20000) == 0 &&
                       pwrite(fd, module.data(), module.size(), module_start) ==
                           static_cast<ssize_t>(module.size());
  close(fd);
  if (!written) GTEST_SKIP() << "SKIPPED: this file system can't hold a sparse 5 GiB file";
  // Natively the scan takes seconds; emulated, about two minutes.
  RunOptions options;
  options.timeout_seconds = TestingEmulatedTool() ? 540 : 120;
  const ToolRun run = Run({"huge.umx"}, options);
  const size_t copied = 20000;
  EXPECT_EQ(run.out, Extracted(ModuleKind::ScreamTracker3, "huge.s3m", copied));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("huge.s3m")), module + std::string(copied - module.size(), '\0')));
}

}  // namespace
