// Splitting a Windows command line into words, as programs of the kind
// this one is do, in ANSI and in UTF-16.
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, SplitsAsWindowsProgramsOfItsKindDo) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"Sonorift.exe", {"Sonorift.exe"}},
      {"Sonorift.exe Foo.umx", {"Sonorift.exe", "Foo.umx"}},
      {"Sonorift.exe  a\tb\x01" "c\x1f" "d\x20" "e", {"Sonorift.exe", "a", "b", "c", "d", "e"}},
      {"Sonorift.exe a b", {"Sonorift.exe", "a", "b"}},
      // Quoted runs keep their blanks and lose their quotes.
      {"\"C:\\Program Files\\Sonorift.exe\" \"My Song.umx\"",
       {"C:\\Program Files\\Sonorift.exe", "My Song.umx"}},
      {"x C:\\\"UT Music\"\\Song.umx", {"x", "C:\\UT Music\\Song.umx"}},
      {"x a\"b c\"d", {"x", "ab cd"}},
      {"x a\"\"b", {"x", "ab"}},
      // An empty quoted pair where a word would start is no word.
      {"Sonorift.exe \"\"", {"Sonorift.exe"}},
      {"Sonorift.exe \"\" Foo.umx", {"Sonorift.exe", "Foo.umx"}},
      {"Sonorift.exe \"\"Foo.umx", {"Sonorift.exe", "Foo.umx"}},
      // A run without its closing quote goes to the end of the line.
      {"x \"My Song.umx", {"x", "My Song.umx"}},
      {"x Foo.umx\"", {"x", "Foo.umx"}},
      // A lone quote at the very end makes an empty word, which ends the
      // list.
      {"x Foo.umx \"", {"x", "Foo.umx"}},
      {"x \"\"\"", {"x"}},
      {"x \" \"", {"x", " "}},
      // Bytes from 0x80 up are ordinary.
      {"x n\xe9on\xa0\xff.umx", {"x", "n\xe9on\xa0\xff.umx"}},
  };
  for (const auto& split : cases) {
    EXPECT_EQ(SplitCommandLine(split.line), split.words) << split.line;
    // The UTF-16 line splits the same way, character for character.
    const std::string line = split.line;
    std::vector<std::wstring> wide_words;
    for (const std::string& word : split.words) {
      wide_words.emplace_back(word.begin(), word.end());
    }
    EXPECT_EQ(SplitCommandLine(std::wstring(line.begin(), line.end())), wide_words) << split.line;
  }
}

TEST(CommandLineTest, SplitsUtf16WithAnyCharacterInAWord) {
  // Names no code page holds; and characters whose low byte is a blank, a
  // quote or a control character, which are characters of a word all the
  // same.
  const struct {
    std::wstring line;
    std::vector<std::wstring> words;
  } cases[] = {
      {L"Sonorift.exe \u041f\u0430\u043f\u043a\u0430\\\u041c\u0443\u0437\u044b\u043a\u0430.umx",
       {L"Sonorift.exe", L"\u041f\u0430\u043f\u043a\u0430\\\u041c\u0443\u0437\u044b\u043a\u0430.umx"}},
      {L"x \"\u65e5\u672c \u306e\u6b4c.umx\"", {L"x", L"\u65e5\u672c \u306e\u6b4c.umx"}},
      {L"x a\u0120b\u0122c\u0109d", {L"x", L"a\u0120b\u0122c\u0109d"}},
      {L"x \u2002y", {L"x", L"\u2002y"}},
  };
  for (const auto& split : cases) {
    EXPECT_EQ(SplitCommandLine(split.line), split.words);
  }
}

}  // namespace
