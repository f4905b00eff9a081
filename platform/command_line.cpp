/*
 * Splits a command line, narrow or wide, into words at characters up to 0x20; quotes keep such
 * characters inside a word and are dropped.
 */
#include "platform/command_line.h"

namespace {

template <typename Char>
bool IsSeparator(Char c) {
  // Unsigned, as a negative char, such as a UTF-8 byte, would otherwise count as a separator.
  return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20;
}

}  // namespace

template <typename Char>
std::vector<std::basic_string<Char>> SplitCommandLine(std::basic_string_view<Char> line) {
  const Char quote = '"';
  const Char quote_pair[] = {quote, quote};
  std::vector<std::basic_string<Char>> words;
  size_t i = 0;
  for (;;) {
    // An empty pair of quotes before a word is skipped, so empty arguments yield no word.
    while (i < line.size() &&
           (IsSeparator(line[i]) || line.substr(i, 2) == std::basic_string_view<Char>(quote_pair, 2))) {
      i += IsSeparator(line[i]) ? 1 : 2;
    }
    if (i == line.size()) break;
    std::basic_string<Char> word;
    while (i < line.size() && !IsSeparator(line[i])) {
      if (line[i] != quote) {
        word += line[i++];
        continue;
      }
      const size_t closing = line.find(quote, i + 1);
      // An unclosed quote runs to the line's end.
      const size_t end = closing == std::basic_string_view<Char>::npos ? line.size() : closing;
      word += line.substr(i + 1, end - i - 1);
      i = closing == std::basic_string_view<Char>::npos ? line.size() : closing + 1;
    }
    // Only a lone quote ending the line leaves this empty.
    if (word.empty()) break;
    words.push_back(word);
  }
  return words;
}

template std::vector<std::string> SplitCommandLine<char>(std::string_view line);
template std::vector<std::wstring> SplitCommandLine<wchar_t>(std::wstring_view line);
