// The console examples the documents quote, held to real runs: each stands
// in its document as the tool prints it today, but for the place in the
// program that a failure report gives, which differs from build to build.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/test_files.h"
#include "tests/tool_checks.h"
#include "tests/tool_run.h"

namespace {

// Console bytes as a document quotes them: after the command that made
// them, each line under indent, ended by a line feed, the marker as the
// document draws it.
std::string AsQuoted(const std::string& command, const std::string& out, const std::string& marker,
                     const std::string& indent) {
  std::string quoted = indent + "$ " + command + "\n" + indent;
  for (const char c : out) {
    if (c == '\r') continue;
    if (c == '\xFE') {
      quoted += marker;
    } else {
      quoted += c;
      if (c == '\n') quoted += indent;
    }
  }
  return quoted.substr(0, quoted.find_last_not_of(' ') + 1);
}

// The place in the program that a failure report names, made alike.
std::string WithoutLocations(const std::string& text) {
  return std::regex_replace(text, std::regex(" at [0-9A-F]{8}\\."), " at ........");
}

struct Example {
  const char* document;
  std::string path;
  // How the document draws the marker, and indents its examples.
  std::string marker;
  std::string indent;
  // The package the run is given, which is the sample package; and
  // whether a folder stands in the place of its output, so that the run
  // ends with a failure report.
  std::string package;
  bool output_is_a_folder;
};

class DocumentationExamplesTest : public ToolTest {};

TEST_F(DocumentationExamplesTest, QuoteRealRuns) {
  SKIP_FOR_WINDOWS_TOOL("the examples are runs of the POSIX program");
  const std::string readme = std::string(SONORIFT_SOURCE_DIR) + "/README.md";
  const std::string square = "\xE2\x96\xA0";
  const Example examples[] = {
      {"README.md", readme, square, "    ", "sample.umx", false},
      {"README.md", readme, square, "    ", "Foo.umx", true},
      {"the manual page", SONORIFT_MAN_PAGE, "\\[u25A0]", "", "Music/Foo.umx", false},
      {"the manual page", SONORIFT_MAN_PAGE, "\\[u25A0]", "", "Foo.umx", true},
      {"the users' README", SONORIFT_USER_README, "*", "    ", "Foo.umx", false},
  };
  const std::string sample = ReadBytes(std::string(SONORIFT_SOURCE_DIR) + "/examples/sample.umx");
  std::filesystem::create_directory(dir.Path("Music"));
  for (const Example& example : examples) {
    SCOPED_TRACE(std::string(example.document) + ", Sonorift " + example.package);
    const std::string output = example.package.substr(0, example.package.size() - 4) + ".it";
    std::filesystem::remove_all(dir.Path(output));
    if (example.output_is_a_folder) std::filesystem::create_directory(dir.Path(output));
    WriteBytes(dir.Path(example.package), sample);
    const ToolRun run = Run({example.package});
    ASSERT_EQ(run.status, example.output_is_a_folder ? 1 : 0) << run.out;
    ASSERT_TRUE(FileExists(example.path)) << example.path;
    const std::string text = WithoutLocations(ReadBytes(example.path));
    const std::string quoted = WithoutLocations(
        AsQuoted("Sonorift " + example.package, run.out, example.marker, example.indent));
    EXPECT_NE(text.find(quoted), std::string::npos)
        << example.document << " does not quote this run as it is:\n" << quoted;
  }
}

}  // namespace
