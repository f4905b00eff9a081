// The manual page against the program: every exit status the program
// defines is documented, and the page is well-formed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "extract/extract.h"

namespace {

// A file that can't be opened gives an empty string, not an error, so a wrong path shows up as a
// failed comparison or search in the tests below.
std::string Contents(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The statuses defined in the one place that defines them.
std::set<std::string> DefinedExitStatuses() {
  const std::string header = Contents(std::string(SONORIFT_SOURCE_DIR) + "/app/exit_status.h");
  // The comma is part of the match, so the last status in the list needs one after it to be
  // counted.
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
  // Searching from start + 1 steps past the section's own heading. If no section follows, end is
  // npos and substr takes the rest of the page.
  const size_t end = page.find(".Sh ", start + 1);
  if (start == std::string::npos) return {};
  const std::string section = page.substr(start, end - start);
  // A match takes the line feeds on both sides, so an item is found only if some text stands
  // between it and the item before.
  const std::regex item("\\n\\.It ([0-9]+)\\n");
  std::set<std::string> statuses;
  for (std::sregex_iterator it(section.begin(), section.end(), item), stop; it != stop; ++it) {
    statuses.insert((*it)[1]);
  }
  return statuses;
}

TEST(DocumentationTest, DocumentsEveryExitStatusTheProgramDefines) {
  const std::set<std::string> defined = DefinedExitStatuses();
  // The literal set keeps two empty sets from passing as equal; a new status has to be added here
  // too.
  EXPECT_EQ(defined, (std::set<std::string>{"0", "1", "101", "102", "103"}));
  EXPECT_EQ(DocumentedExitStatuses(), defined);
}

// Text in the README's code quotes.
std::string Code(std::string_view text) {
  // The quotes on both sides make a search match the whole quoted text, not a part of a longer
  // one.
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
      // A tag with CH in it passes both checks without being looked up.
      EXPECT_TRUE(numbered || readme.find(Code(signature.tag)) != std::string::npos) << signature.tag;
      EXPECT_TRUE(numbered || page.find(listed) != std::string::npos) << signature.tag;
    }
  }
}

TEST(DocumentationTest, ManualPageIsWellFormed) {
  if (system("command -v mandoc >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: mandoc is not installed";
  }
  // The single quotes keep a path with blanks as one argument to the shell.
  const std::string command = std::string("mandoc -T lint -W warning '") + SONORIFT_MAN_PAGE + "'";
  EXPECT_EQ(system(command.c_str()), 0) << "mandoc finds fault with the manual page";
}

TEST(DocumentationTest, ManualPageShowsTheProjectsVersion) {
  // The text around the version bounds it: 1.2 would not be found in a page that shows 1.20.
  EXPECT_NE(Contents(SONORIFT_MAN_PAGE).find(" SonoRifter v" SONORIFTER_VERSION " - "),
            std::string::npos);
}

}  // namespace
