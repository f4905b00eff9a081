// The console examples the documents quote, held to real runs: each stands
// in its document as the tool prints it today, but for the place in the
// program that a failure report gives, which differs from build to build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tests/builders/test_files.h"
#include "tests/builders/uz_encoder.h"
#include "tests/harness/tool_checks.h"
#include "tests/harness/tool_run.h"

namespace {

// How a document draws what the console shows: the marker, the indent of
// its examples, and a blank that ends a line (which a manual page writes as
// a blank that stays).
struct Drawing {
  std::string marker;
  std::string indent;
  std::string blank_at_line_end;
};

// Console bytes as a document quotes them: after the command that made
// them, each line under the indent, ended by a line feed.
std::string AsQuoted(const std::string& command, const std::string& out, const Drawing& drawing) {
  std::string quoted = drawing.indent + "$ " + command + "\n" + drawing.indent;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\r') continue;
    if (c == '\xFE') {
      quoted += drawing.marker;
    } else if (c == ' ' && i + 1 < out.size() && out[i + 1] == '\r') {
      quoted += drawing.blank_at_line_end;
    } else {
      quoted += c;
      if (c == '\n') quoted += drawing.indent;
    }
  }
  return quoted.substr(0, quoted.find_last_not_of(' ') + 1);
}

// The place in the program that a failure report names, made alike.
std::string WithoutLocations(const std::string& text) {
  return std::regex_replace(text, std::regex(" at [0-9A-F]{8}\\."), " at ........");
}

// What a run is given.
enum class Given {
  // The sample package.
  SamplePackage,
  // The sample package, with a folder in its output's place: the run ends
  // with a failure report.
  OutputIsAFolder,
  // The sample's module alone, as a file of its own.
  BareModule,
  // The sample package stored as a server's download file.
  DownloadFile,
};

struct Example {
  const char* document;
  std::string path;
  Drawing drawing;
  // The name the run is given, and what stands under it.
  std::string package;
  Given given;
  int status;
};

class DocumentationExamplesTest : public ToolTest {
 protected:
  // Puts what an example's run is given under its name, and what it needs
  // around it.
  void SetUp() override {
    sample = ReadBytes(std::string(SONORIFT_SOURCE_DIR) + "/examples/sample.umx");
    WriteBytes(dir.Path("sample-package.umx"), sample);
    Run({"sample-package.umx"});
    module = ReadBytes(dir.Path("sample-package.it"));
    std::filesystem::remove(dir.Path("sample-package.umx"));
    std::filesystem::remove(dir.Path("sample-package.it"));
    std::filesystem::create_directory(dir.Path("Music"));
  }

  ToolRun RunOn(const std::string& package, Given given) {
    const std::string named = given == Given::DownloadFile ? package.substr(0, package.size() - 3) : package;
    const std::string output = named.substr(0, named.rfind('.')) + ".it";
    std::filesystem::remove_all(dir.Path(package));
    std::filesystem::remove_all(dir.Path(output));
    if (given == Given::OutputIsAFolder) std::filesystem::create_directory(dir.Path(output));
    WriteBytes(dir.Path(package), given == Given::BareModule     ? module
                                  : given == Given::DownloadFile ? UzFile(sample, "Foo.umx", 1234)
                                                                 : sample);
    return Run({package});
  }

  std::string sample;
  std::string module;
};

TEST_F(DocumentationExamplesTest, QuoteRealRuns) {
  SKIP_FOR_WINDOWS_TOOL("the examples are runs of the POSIX program");
  const std::string readme = std::string(SONORIFT_SOURCE_DIR) + "/README.md";
  const Drawing in_readme = {"\xE2\x96\xA0", "    ", " "};
  const Drawing in_page = {"\\[u25A0]", "", "\\~"};
  const Drawing in_users_readme = {"*", "    ", " "};
  const Example examples[] = {
      {"README.md", readme, in_readme, "sample.umx", Given::SamplePackage, 0},
      {"README.md", readme, in_readme, "Foo.umx", Given::OutputIsAFolder, 1},
      {"README.md", readme, in_readme, "Foo.it", Given::SamplePackage, 103},
      {"README.md", readme, in_readme, "song.it", Given::BareModule, 0},
      {"README.md", readme, in_readme, "Foo.umx.uz", Given::DownloadFile, 0},
      {"the manual page", SONORIFT_MAN_PAGE, in_page, "Music/Foo.umx", Given::SamplePackage, 0},
      {"the manual page", SONORIFT_MAN_PAGE, in_page, "Foo.umx", Given::OutputIsAFolder, 1},
      {"the manual page", SONORIFT_MAN_PAGE, in_page, "Foo.it", Given::SamplePackage, 103},
      {"the manual page", SONORIFT_MAN_PAGE, in_page, "Music/Foo.umx.uz", Given::DownloadFile, 0},
      {"the users' README", SONORIFT_USER_README, in_users_readme, "Foo.umx", Given::SamplePackage, 0},
      {"the users' README", SONORIFT_USER_README, in_users_readme, "Foo.umx.uz", Given::DownloadFile, 0},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(std::string(example.document) + ", Sonorift " + example.package);
    const ToolRun run = RunOn(example.package, example.given);
    ASSERT_EQ(run.status, example.status) << run.out;
    ASSERT_TRUE(FileExists(example.path)) << example.path;
    const std::string text = WithoutLocations(ReadBytes(example.path));
    const std::string quoted =
        WithoutLocations(AsQuoted("Sonorift " + example.package, run.out, example.drawing));
    EXPECT_NE(text.find(quoted), std::string::npos)
        << example.document << " does not quote this run as it is:\n" << quoted;
  }
  // The users' README quotes the line of a refused run alone.
  const ToolRun refused = RunOn("Foo.it", Given::SamplePackage);
  const std::string last_line = refused.out.substr(refused.out.rfind('\xFE') + 1);
  EXPECT_NE(ReadBytes(SONORIFT_USER_README).find("    *" + last_line.substr(0, last_line.size() - 2) + "\n"),
            std::string::npos)
      << "the users' README does not quote the refusal as the program writes it: " << last_line;
}

// The line of a document that begins with start, without its indent, and
// the lines after it up to one that holds end.
std::string QuotedLines(const std::string& path, const std::string& start, const std::string& end) {
  std::istringstream lines(ReadBytes(path));
  std::string quoted;
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    in = in || text.rfind(start, 0) == 0;
    if (!in) continue;
    quoted += text + "\n";
    if (text.find(end) != std::string::npos) break;
  }
  return quoted;
}

TEST_F(DocumentationExamplesTest, LoopsOverAMusicFolderAsTheDocumentsShow) {
  SKIP_FOR_WINDOWS_TOOL("the loops are a POSIX shell's; the Windows one is cmd's");
  // Each document's loop, run by sh in a folder with an empty Music folder,
  // then with two packages in it: the first runs nothing, the second
  // names each package and extracts its module.
  const std::string page_loop = QuotedLines(SONORIFT_MAN_PAGE, "$ for package in Music/", "> done");
  std::string page_script;
  std::istringstream page_lines(page_loop);
  for (std::string line; std::getline(page_lines, line);) page_script += line.substr(2) + "\n";
  const struct {
    const char* document;
    std::string script;
  } loops[] = {
      {"README.md", QuotedLines(std::string(SONORIFT_SOURCE_DIR) + "/README.md", "for package in Music/", "done")},
      {"the manual page", page_script},
      {"the users' README", QuotedLines(SONORIFT_USER_README, "for package in Music/", "done")},
  };
  // Sonorift on the PATH of the loop: the tool under test, through its
  // runner where it has one.
  std::filesystem::create_directory(dir.Path("bin"));
  WriteBytes(dir.Path("bin/Sonorift"),
             "#!/bin/sh\nexec " + (ToolRunner().empty() ? "" : "'" + ToolRunner() + "' ") + "'" + ToolPath() +
                 "' \"$@\"\n");
  std::filesystem::permissions(dir.Path("bin/Sonorift"), std::filesystem::perms::owner_all);
  for (const auto& [document, script] : loops) {
    SCOPED_TRACE(document);
    ASSERT_NE(script.find("Sonorift"), std::string::npos) << "no loop found";
    WriteBytes(dir.Path("loop.sh"), script);
    std::filesystem::remove_all(dir.Path("Music"));
    std::filesystem::create_directory(dir.Path("Music"));
    const std::string run_loop = "cd '" + dir.path + "' && PATH='" + dir.Path("bin") + "':\"$PATH\" sh loop.sh";
    const std::string on_none = ShellOutput(run_loop + "; echo \"status $?\"");
    EXPECT_EQ(on_none, "status 0\n");
    WriteBytes(dir.Path("Music/A.umx"), sample);
    WriteBytes(dir.Path("Music/B.umx"), sample);
    const std::string on_two = ShellOutput(run_loop + "; echo \"status $?\"");
    EXPECT_TRUE(FileExists(dir.Path("Music/A.it")) && FileExists(dir.Path("Music/B.it")));
    const std::string a = Run({"Music/A.umx"}).out;
    const std::string b = Run({"Music/B.umx"}).out;
    EXPECT_EQ(on_two, "Music/A.umx\n" + a + "Music/B.umx\n" + b + "status 0\n");
  }
}

}  // namespace
