// MP3's check on its edges: what it accepts, and a byte off.
#include "extract/formats/mp3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/formats/format_cases.h"
#include "tests/scan_sources.h"

namespace {

TEST(Mp3Test, ChecksTheHeaderOnItsEdges) {
  const std::string mp3 = Smallest(ModuleKind::TaggedMp3);
  // ID3v2.4 with a footer after the tag, before the first frame.
  const std::string mp3_footer = Inserted(Set(Set(mp3, 3, 4), 5, 0x10), 30, "3DI\x04" + std::string(6, '\0'));
  const std::vector<FormatCase> cases = {
      {"MP3, smallest", mp3, true},
      {"MP3 ID3v2.2", Set(mp3, 3, 2), true},
      {"MP3 ID3v2.4", Set(mp3, 3, 4), true},
      {"MP3 ID3v2.1", Set(mp3, 3, 1), false},
      {"MP3 ID3v2.5", Set(mp3, 3, 5), false},
      {"MP3 revision 0xFF", Set(mp3, 4, 0xFF), false},
      {"MP3 revision 0xFE", Set(mp3, 4, 0xFE), true},
      {"MP3 flag 0x01", Set(mp3, 5, 0x01), false},
      {"MP3 flag 0x08", Set(mp3, 5, 0x08), false},
      {"MP3 unsynchronised", Set(mp3, 5, 0x80), true},
      {"MP3 size byte 0x80", Set(mp3, 9, 0x80 | 20), false},
      {"MP3 tag with a footer", mp3_footer, true},
      {"MP3 footer flag without a footer", Set(mp3, 5, 0x10), false},
      {"MP3 tag a byte longer", Inserted(Set(mp3, 9, 21), 10, "t"), true},
      {"MP3 tag a byte longer than it says", Inserted(mp3, 10, "t"), false},
      {"MP3 tag ending past the file", Set(mp3, 9, 21), false},
      {"MP3 frame without its sync", Set(mp3, 31, 0xDB), false},
      {"MP3 frame of a reserved version", Set(mp3, 31, 0xEB), false},
      {"MP3 frame of a reserved layer", Set(mp3, 31, 0xF9), false},
      {"MP3 frame of MPEG 2.5", Set(mp3, 31, 0xE3), true},
      {"MP3 frame of a bad bitrate", Set(mp3, 32, 0xF0), false},
      {"MP3 frame of a free bitrate", Set(mp3, 32, 0x00), true},
      {"MP3 frame of a reserved sample rate", Set(mp3, 32, 0x9C), false},
      {"MP3 frame of a reserved emphasis", Set(mp3, 33, 0x66), false},
  };
  ExpectCasesAsTheySay(cases);
}

TEST(Mp3Test, ReadsTheId3SizeAsFourBytesOfSevenBits) {
  // Each byte of the size at 0x7F is taken and at 0x80 refused, with a
  // frame header where the size, read either way, says the tag ends: up to
  // 256 MiB on, in a file that is never in memory.
  const std::string frame = "\xff\xfb\x90\x64";
  for (int at = 6; at < 10; ++at) {
    for (const int value : {0x7F, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " at " + std::to_string(value));
      std::string header("ID3\x03\0\0\0\0\0\0", 10);
      header[static_cast<size_t>(at)] = static_cast<char>(value);
      const int64_t size = int64_t{value} << (7 * (9 - at));
      SparseSource source(10 + size + 100, {{0, header}, {10 + size, frame}});
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      ASSERT_EQ(match.has_value(), value == 0x7F);
      if (match) {
        EXPECT_EQ(match->signature->tag, "ID3");
      }
    }
  }
}

}  // namespace
