// The console texts, failure reports and file states the end-to-end tests
// hold a run to.
#include "tests/harness/tool_checks.h"

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/builders/uz_encoder.h"

// Builds the console text a run should give out of small pieces and holds the run's output to it,
// byte for byte. ExtractFromPackage joins it all: it writes a package, runs the tool, compares the
// console with Extracted and the output file with the package's tail. ExpectReportAtEnd matches a
// failure report against ReportPattern, then takes the captured line number to SourceLine. For
// files a run must leave alone, StampOf has to be called before the run and ExpectUntouched after
// it. Mismatches are recorded as Google Test failures, and the checks after them still run.
const std::string Marker = "\xFE";
// Has to stay below Marker, which it reads at startup: constants in one source file are set up in
// the order they are defined.
const std::string Usage = Marker + " USAGE: Sonorift[.exe] <file.umx>\r\n";

std::string CantOpen(const std::string& name) { return Marker + " Can't open " + name + " !\r\n"; }

// The texts begin with a space because UpToWriteTo puts Marker directly in front of them.
const char* FoundText(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::ImpulseTracker: return " Found Impulse Tracker Module.\r\n";
    case ModuleKind::ScreamTracker3: return " Found Scream Tracker III Module.\r\n";
    case ModuleKind::FastTracker: return " Found Fast Tracker Module.\r\n";
    case ModuleKind::ProTracker: return " Found ProTracker Module.\r\n";
    case ModuleKind::ScreamTracker2: return " Found Scream Tracker II Module.\r\n";
    case ModuleKind::Farandole: return " Found Farandole Composer Module.\r\n";
    case ModuleKind::MultiTracker: return " Found MultiTracker Module.\r\n";
    case ModuleKind::UltraTracker: return " Found UltraTracker Module.\r\n";
    case ModuleKind::OggVorbis: return " Found Ogg Vorbis Music.\r\n";
    case ModuleKind::Composer669: return " Found Composer 669 Module.\r\n";
    case ModuleKind::TaggedMp3: return " Found MP3 Music.\r\n";
  }
  // Reached for a value that no case names.
  return "";
}

// One dot per chunk, and one for the final empty read.
std::string Dots(size_t module_bytes) { return std::string(module_bytes / 65535 + (module_bytes % 65535 != 0) + 1, '.'); }

// The console up to the "Write to" line, which stays open.
std::string UpToWriteTo(ModuleKind kind, const std::string& output_name) {
  return Banner() + Marker + FoundText(kind) + Marker + " Write to \"" + output_name + "\" ";
}

bool Shell(const std::string& command) {
  // The braces make the redirections cover a whole list of commands, not just its last. The
  // closing "; " is added here, so a command that itself ends in ";" would be a syntax error.
  return system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

std::string ShellOutput(const std::string& command) {
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return "";
  std::string text;
  char chunk[4096];
  for (size_t count; (count = fread(chunk, 1, sizeof chunk, output)) > 0;) text.append(chunk, count);
  // The exit status is dropped: a command that fails still gives whatever it printed.
  pclose(output);
  return text;
}

// The console of a complete extraction.
std::string Extracted(ModuleKind kind, const std::string& output_name, size_t module_bytes) {
  // A module of 65,535 bytes gets two dots (1 + 0 + 1), one of 65,536 gets three (1 + 1 + 1), and
  // an empty one gets a single dot.
  return UpToWriteTo(kind, output_name) + Dots(module_bytes) + " Ok\r\n";
}

// A failure report, as a pattern: the location and line vary with the build.
std::string ReportPattern(const std::string& file, const std::string& text) {
  // Dots are escaped in the tool's name alone; file and text go in as regular expression source. A
  // capturing group in file would shift the line number out of group 2, where ExpectReportAtEnd
  // reads it.
  return "Exception EInOutError in module " + std::regex_replace(ToolFileName(), std::regex("\\."), "\\.") +
         " at ([0-9A-F]{8})\\.\r\n"
         "File: " + file + " Line#: ([0-9]+)\r\n" + text;
}

// The source line the report points at, from the repository.
std::string SourceLine(const std::string& file, int line) {
  for (const char* directory : {"app", "extract", "extract/package", "extract/scan", "platform"}) {
    std::ifstream source(std::string(SONORIFT_SOURCE_DIR) + "/" + directory + "/" + file);
    if (!source) continue;
    std::string text;
    for (int i = 0; i < line && std::getline(source, text); ++i) {
    }
    return text;
  }
  return "";
}

// Checks that out ends with a well-formed report for text, caught by a
// check in file, and gives its location.
std::string ExpectReportAtEnd(const std::string& out, const std::string& prefix,
                              const std::string& file, const std::string& text) {
  EXPECT_EQ(out.substr(0, prefix.size()), prefix);
  std::smatch parts;
  // substr throws when it starts past the end, so output shorter than prefix becomes an empty
  // report and fails the match below. The string is named because parts points into it.
  const std::string report = out.size() >= prefix.size() ? out.substr(prefix.size()) : "";
  // regex_match has to cover the whole rest, so output after the report fails too.
  if (!std::regex_match(report, parts, std::regex(ReportPattern(file, text)))) {
    ADD_FAILURE() << "not the expected report: " << report;
    return "";
  }
  EXPECT_NE(SourceLine(file, std::stoi(parts[2])).find("IO_FAILED"), std::string::npos)
      << file << ":" << parts[2] << " is not a check";
  return parts[1];
}

std::string ToolTest::ExtractFromPackage(const std::string& module, ModuleKind kind,
                                         const std::string& package_name, const PackageLayout& layout) {
  const MusicPackage package = BuildMusicPackage(module, FormatName(kind), layout);
  WriteBytes(dir.Path(package_name + ".umx"), package.bytes);
  const ToolRun run = Run({package_name + ".umx"});
  const std::string output_name = package_name + Extension(kind);
  const std::string expected = package.bytes.substr(package.module_offset);
  EXPECT_EQ(run.out, Extracted(kind, output_name, expected.size()));
  EXPECT_EQ(run.status, 0);
  // A missing output counts as empty, which fails the comparison below instead of the read.
  const std::string extracted = FileExists(dir.Path(output_name)) ? ReadBytes(dir.Path(output_name)) : "";
  EXPECT_TRUE(SameBytes(extracted, expected));
  std::filesystem::remove(dir.Path(package_name + ".umx"));
  // The download runs write to this same name; a file left here could pass for theirs.
  std::filesystem::remove(dir.Path(output_name));
  for (const uint32_t signature : {1234u, 5678u}) {
    SCOPED_TRACE("stored as a download file of the signature " + std::to_string(signature));
    const std::string download = package_name + ".umx.uz";
    WriteBytes(dir.Path(download), UzFile(package.bytes, package_name + ".umx", signature));
    const ToolRun download_run = Run({download});
    EXPECT_EQ(download_run.out, run.out);
    EXPECT_EQ(download_run.status, 0);
    EXPECT_TRUE(SameBytes(FileExists(dir.Path(output_name)) ? ReadBytes(dir.Path(output_name)) : "", expected));
    std::filesystem::remove(dir.Path(download));
    std::filesystem::remove(dir.Path(output_name));
  }
  return extracted;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t first = 0;
  // Stops at the end of the shorter string: "abc" against "abcd" differs at offset 3.
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
    ++first;
  }
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; the first difference is at offset "
                                       << first;
}

Stamp StampOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return {ReadBytes(path), status.st_mtim, status.st_ctim};
}

void ExpectUntouched(const Stamp& before, const std::string& path) {
  const Stamp after = StampOf(path);
  EXPECT_TRUE(SameBytes(after.bytes, before.bytes)) << path;
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
  // The change time also gives away a rewrite that put the old modification time back.
  EXPECT_EQ(after.changed.tv_sec, before.changed.tv_sec);
  EXPECT_EQ(after.changed.tv_nsec, before.changed.tv_nsec);
}

// The calls the fault library saw, one line each.
std::vector<std::string> TraceLines(const std::string& path) {
  std::vector<std::string> lines;
  // No trace file reads as no calls.
  std::istringstream trace(FileExists(path) ? ReadBytes(path) : "");
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  // Runs of blanks count as one separator, so no word is empty.
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

