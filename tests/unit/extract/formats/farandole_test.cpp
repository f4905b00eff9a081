// Farandole Composer's check on its edges: what it accepts, and a byte off.
#include "extract/formats/farandole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builders/format_cases.h"

namespace {

// The smallest module with a song text of length bytes, the patterns
// right after the order block, and the orders filled as the tracker fills
// them: the song's one order, then 0xFF for each unused one.
std::string WithSongText(const std::string& far, size_t length) {
  std::string text;
  while (text.size() < length) text += "A song text that runs on. ";
  text.resize(length);
  std::string module = Inserted(far, 98, text);
  module = With(module, 96, U16Bytes(static_cast<uint32_t>(length)));
  module = With(module, 47, U16Bytes(static_cast<uint32_t>(98 + length + 256 + 3 + 512)));
  return With(module, 98 + length + 1, std::string(255, '\xFF'));
}

TEST(FarandoleTest, ChecksTheHeaderOnItsEdges) {
  const std::string far = Smallest(ModuleKind::Farandole);
  // With a song text of one byte, and with patterns that begin 11 bytes
  // past the order block.
  const std::string far_text = Inserted(Set(Set(far, 96, 1), 47, 0x66), 98, "t");
  const std::string far_later = Set(far, 47, 0x70);
  // With pattern 0 of 258 bytes: 0x0102.
  const std::string far_258 = Set(Set(far, 98 + 259, 0x02), 98 + 260, 0x01);
  const std::vector<FormatCase> cases = {
      {"Farandole, smallest", far, true},
      {"Farandole CR", Set(far, 44, 0x0C), false},
      {"Farandole LF", Set(far, 45, 0x0B), false},
      {"Farandole end of text", Set(far, 46, 0x19), false},
      {"Farandole tag FAR 0xFF", Set(far, 3, 0xFF), false},
      {"Farandole patterns begin inside the order block", Set(far, 47, 0x64), false},
      {"Farandole song text of 1 byte", far_text, true},
      {"Farandole song text of 1 byte, patterns inside the order block",
       Inserted(Set(far, 96, 1), 98, "t"), false},
      {"Farandole pattern of 10 bytes", Longer(Set(far, 98 + 259, 10), 10), true},
      {"Farandole pattern of 10 bytes, a byte short", Longer(Set(far, 98 + 259 + 510, 10), 9), false},
      {"Farandole song text and a pattern of 10 bytes", Longer(Set(far_text, 99 + 259, 10), 10), true},
      {"Farandole song text and a pattern of 10 bytes, a byte short",
       Longer(Set(far_text, 99 + 259, 10), 9), false},
      {"Farandole patterns begin later", Longer(far_later, 11), true},
      {"Farandole patterns begin later, a pattern of 10 bytes",
       Longer(Set(far_later, 98 + 259, 10), 11 + 10), true},
      {"Farandole patterns begin later, a pattern of 10 bytes, a byte short",
       Longer(Set(far_later, 98 + 259, 10), 11 + 9), false},
      {"Farandole song text of 300 bytes", WithSongText(far, 300), true},
      {"Farandole song text of 300 bytes, a byte short", Shorter(WithSongText(far, 300), 1), false},
      {"Farandole song text of 600 bytes", WithSongText(far, 600), true},
      {"Farandole pattern of 258 bytes", Longer(far_258, 258), true},
      {"Farandole pattern of 258 bytes, a byte short", Longer(far_258, 257), false},
  };
  ExpectCasesAsTheySay(cases);
}

}  // namespace
