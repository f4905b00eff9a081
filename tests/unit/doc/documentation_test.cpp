// The documents against the program: every exit status the program
// defines, every kind of music it finds and the length of the names it
// takes are documented, and the manual page is well-formed. (The console
// examples they quote are held to real runs by the end-to-end tests.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/formats/signature_table.h"
#include "extract/scan/candidate_blocks.h"
#include "tests/harness/tool_checks.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The statuses defined in the one place that defines them.
std::set<std::string> DefinedExitStatuses() {
  const std::string header = Contents(std::string(SONORIFT_SOURCE_DIR) + "/app/exit_status.h");
  const std::regex status("\\bExit[A-Za-z]+ = ([0-9]+),");
  std::set<std::string> statuses;
  for (std::sregex_iterator it(header.begin(), header.end(), status), end; it != end; ++it) {
    statuses.insert((*it)[1]);
  }
  return statuses;
}

// The statuses listed in the page's EXIT STATUS section.
std::set<std::string> DocumentedExitStatuses() {
  const std::string page = Contents(SONORIFT_MAN_PAGE);
  const size_t start = page.find(".Sh EXIT STATUS");
  const size_t end = page.find(".Sh ", start + 1);
  if (start == std::string::npos) return {};
  const std::string section = page.substr(start, end - start);
  const std::regex item("\\n\\.It ([0-9]+)\\n");
  std::set<std::string> statuses;
  for (std::sregex_iterator it(section.begin(), section.end(), item), stop; it != stop; ++it) {
    statuses.insert((*it)[1]);
  }
  return statuses;
}

TEST(DocumentationTest, DocumentsEveryExitStatusTheProgramDefines) {
  const std::set<std::string> defined = DefinedExitStatuses();
  EXPECT_EQ(defined, (std::set<std::string>{"0", "1", "101", "102", "103"}));
  EXPECT_EQ(DocumentedExitStatuses(), defined);
}

// Text in the README's code quotes.
std::string Code(std::string_view text) {
  std::string code = "`";
  code.append(text);
  code.append("`");
  return code;
}

TEST(DocumentationTest, ReadmeAndManualPageListEveryFormatTheScanKnows) {
  const std::string readme = Contents(std::string(SONORIFT_SOURCE_DIR) + "/README.md");
  const std::string page = Contents(SONORIFT_MAN_PAGE);
  for (const ModuleSignature& signature : ModuleSignatures) {
    const std::string_view found = std::string_view(signature.found_text).substr(1);  // After its blank.
    const std::string_view extension = signature.extension;
    EXPECT_NE(readme.find(Code(found)), std::string::npos) << found;
    EXPECT_NE(readme.find(Code(extension)), std::string::npos) << extension;
    std::string row = " Ta ";
    row.append(found).append(" Ta Pa ").append(extension);
    EXPECT_NE(page.find(row), std::string::npos) << row;
    if (signature.tag_offset == 1080) {
      // A ProTracker mark: listed among the others, or inside a range.
      const bool numbered = signature.tag.find("CH") != std::string_view::npos;
      std::string listed = ".Dq ";
      listed.append(signature.tag);
      EXPECT_TRUE(numbered || readme.find(Code(signature.tag)) != std::string::npos) << signature.tag;
      EXPECT_TRUE(numbered || page.find(listed) != std::string::npos) << signature.tag;
    }
  }
}

TEST(DocumentationTest, UsersReadmeListsEveryFormatTheScanKnows) {
  // A line of its table: the music's name, its found line, its extension.
  const std::string readme = Contents(SONORIFT_USER_README);
  for (const ModuleSignature& signature : ModuleSignatures) {
    const std::string found(std::string_view(signature.found_text).substr(1));
    const std::regex row("\\n {4}[A-Za-z0-9 ()]+ {2,}" + std::regex_replace(found, std::regex("\\."), "\\.") +
                         " +\\" + signature.extension + "\\n");
    EXPECT_TRUE(std::regex_search(readme, row)) << found << " " << signature.extension;
  }
}

TEST(DocumentationTest, EveryDocumentGivesTheNameLengthTheProgramTakes) {
  // Bytes on Linux and macOS, UTF-16 units on Windows; the end-to-end tests
  // run the program on names of each length around the limit.
  const std::string bytes = std::to_string(MaxNameLength) + " bytes";
  const std::string units = std::to_string(MaxNameLength) + " UTF-16 units";
  for (const std::string& path : {std::string(SONORIFT_SOURCE_DIR) + "/README.md",
                                  std::string(SONORIFT_MAN_PAGE), std::string(SONORIFT_USER_README)}) {
    const std::string text = Contents(path);
    EXPECT_NE(text.find("at most " + bytes), std::string::npos) << path;
    EXPECT_NE(text.find("at most " + units), std::string::npos) << path;
    // No other length is given.
    EXPECT_EQ(text.find(" characters;"), std::string::npos) << path;
  }
}

// A section of a document, from its heading to the next of its level.
std::string Section(const std::string& text, const std::string& heading) {
  const size_t start = text.find("\n## " + heading + "\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find("\n## ", start + 1) - start);
}

std::string Contributing() { return Contents(std::string(SONORIFT_SOURCE_DIR) + "/CONTRIBUTING.md"); }

TEST(DocumentationTest, AddingAFormatNamesFilesThatExist) {
  // Every file the contributors' steps for a new format name, but the new
  // format's own (NAME), is there to be opened.
  const std::string section = Section(Contributing(), "Adding a format");
  ASSERT_FALSE(section.empty());
  const std::regex path("`((?:extract|tests|doc|scripts)/[A-Za-z0-9_./-]+)`");
  int named = 0;
  for (std::sregex_iterator it(section.begin(), section.end(), path), end; it != end; ++it) {
    const std::string file = (*it)[1];
    if (file.find("NAME") != std::string::npos) continue;
    ++named;
    EXPECT_TRUE(std::ifstream(std::string(SONORIFT_SOURCE_DIR) + "/" + file).good()) << file;
  }
  EXPECT_GE(named, 10);
}

TEST(DocumentationTest, ContributorsSectionNamesEveryRoomOfTheTests) {
  // A newcomer finds where a behaviour is tested from the contributors'
  // guide and the folder names: each folder of tests/ is named there, as
  // tests/NAME, and each one named is there; beside the folders stands only
  // the build's list of them.
  const std::string section = Section(Contributing(), "Layout of the code and the tests");
  ASSERT_FALSE(section.empty());
  std::set<std::string> named;
  const std::regex room("`tests/([a-z_]+)`");
  for (std::sregex_iterator it(section.begin(), section.end(), room), end; it != end; ++it) {
    named.insert((*it)[1]);
  }
  std::set<std::string> folders;
  std::set<std::string> loose;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(SONORIFT_SOURCE_DIR) + "/tests")) {
    const std::string name = entry.path().filename().string();
    (entry.is_directory() ? folders : loose).insert(name);
  }
  EXPECT_EQ(named, folders);
  EXPECT_GE(folders.size(), 7u);
  EXPECT_EQ(loose, (std::set<std::string>{"CMakeLists.txt"}));
}

TEST(DocumentationTest, TheQuickTestOfTheContributorsGuideNamesATestThatExists) {
  // The suite its ctest command picks.
  const std::string section = Section(Contributing(), "Building and testing one part quickly");
  std::smatch picked;
  ASSERT_TRUE(std::regex_search(section, picked, std::regex("ctest --test-dir build/dev -R ([A-Za-z]+) ")));
  bool found = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(SONORIFT_SOURCE_DIR) + "/tests")) {
    if (entry.path().extension() == ".cpp") found |= Contents(entry.path().string()).find("TEST(" + picked[1].str() + ", ") != std::string::npos;
  }
  EXPECT_TRUE(found) << picked[1];
}

// The documents in Markdown: the README, the contributors' guide and the
// design notes.
std::vector<std::filesystem::path> MarkdownDocuments() {
  const std::filesystem::path source = SONORIFT_SOURCE_DIR;
  std::vector<std::filesystem::path> documents = {source / "README.md", source / "CONTRIBUTING.md"};
  for (const auto& entry : std::filesystem::directory_iterator(source / "doc")) {
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  }
  return documents;
}

// The anchor a heading gets: lower case, blanks as dashes, other marks
// dropped.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c))) anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == ' ' || c == '-') anchor += '-';
  }
  return anchor;
}

TEST(DocumentationTest, EveryLinkBetweenTheDocumentsLeadsSomewhere) {
  // A link to a file points at one that is there, and a link to a heading
  // at a heading of that file.
  const std::regex link("\\]\\(([^)#:]*)(#[^)]*)?\\)");
  int links = 0;
  for (const std::filesystem::path& document : MarkdownDocuments()) {
    const std::string text = Contents(document.string());
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      ++links;
      const std::filesystem::path target = (*it)[1].str().empty() ? document : document.parent_path() / (*it)[1].str();
      SCOPED_TRACE(document.filename().string() + ": " + (*it)[0].str());
      ASSERT_TRUE(std::filesystem::is_regular_file(target));
      if ((*it)[2].matched) {
        std::set<std::string> anchors;
        std::istringstream lines(Contents(target.string()));
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind("#", 0) == 0) anchors.insert(Anchor(line.substr(line.find(' ') + 1)));
        }
        EXPECT_EQ(anchors.count((*it)[2].str().substr(1)), 1u);
      }
    }
  }
  EXPECT_GE(links, 6);
}

TEST(DocumentationTest, TheReadmeLeadsToEveryOtherDocumentInOneStep) {
  const std::string readme = Contents(std::string(SONORIFT_SOURCE_DIR) + "/README.md");
  for (const std::filesystem::path& document : MarkdownDocuments()) {
    const std::string name = document.parent_path().filename() == "doc" ? "doc/" + document.filename().string()
                                                                          : document.filename().string();
    if (name == "README.md") continue;
    EXPECT_NE(readme.find("](" + name), std::string::npos) << name;
  }
}

TEST(DocumentationTest, ReadmeAndManualPageNameTheKernelsARunCanBePinnedTo) {
  // Every kernel of this build, by the name that pins it; the other
  // builds' tests hold theirs.
  const std::string readme = Contents(std::string(SONORIFT_SOURCE_DIR) + "/README.md");
  const std::string page = Contents(SONORIFT_MAN_PAGE);
  EXPECT_NE(readme.find(Code("SONORIFT_KERNEL")), std::string::npos);
  EXPECT_NE(page.find(".It Ev SONORIFT_KERNEL\n"), std::string::npos);
  for (const CandidateKernel& kernel : CandidateKernels()) {
    EXPECT_NE(readme.find(Code(kernel.name)), std::string::npos) << kernel.name;
    EXPECT_TRUE(std::regex_search(page, std::regex("\n\\.Cm ([a-z0-9]+ , )*" + std::string(kernel.name) + "\\b")))
        << kernel.name;
  }
}

TEST(DocumentationTest, ManualPageIsWellFormed) {
  if (system("command -v mandoc >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: mandoc is not installed";
  }
  const std::string command = std::string("mandoc -T lint -W warning '") + SONORIFT_MAN_PAGE + "'";
  EXPECT_EQ(system(command.c_str()), 0) << "mandoc finds fault with the manual page";
}

// Text as a terminal shows it: each character struck over itself or an
// underscore (bold, underlined) as the character alone.
std::string WithoutOverstrikes(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c != '\b') {
      shown += c;
      continue;
    }
    // Drop the character before the backspace, all of its UTF-8 bytes.
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty()) shown.pop_back();
  }
  return shown;
}

TEST(DocumentationTest, ManualPageFitsEightyColumns) {
  if (system("command -v mandoc >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: mandoc is not installed";
  }
  const std::string rendered = WithoutOverstrikes(
      ShellOutput(std::string("mandoc -T utf8 -O width=80 '") + SONORIFT_MAN_PAGE + "'"));
  std::istringstream lines(rendered);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    size_t columns = 0;
    for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
  }
  EXPECT_GT(count, 100) << "the page did not render";
}

TEST(DocumentationTest, ManualPageShowsTheProjectsVersion) {
  EXPECT_NE(Contents(SONORIFT_MAN_PAGE).find(" SonoRifter v" SONORIFTER_VERSION " - "),
            std::string::npos);
}

}  // namespace
