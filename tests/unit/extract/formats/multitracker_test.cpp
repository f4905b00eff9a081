// MultiTracker's check on its edges: what it accepts, and a byte off.
#include "extract/formats/multitracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builders/format_cases.h"

namespace {

// A sample header (37 bytes) for a sample of length bytes.
std::string MultiTrackerSample(uint32_t length) {
  // The four parts add up to 22 + 4 + 8 + 3 = 37 bytes, with the length at offset 22. The last
  // literal needs its explicit 3: it begins with a zero byte, so without the count the string
  // would come out empty and the header too short.
  return std::string(22, 's') + U32Bytes(length) + std::string(8, '\0') + std::string("\0\x40\0", 3);
}

TEST(MultiTrackerTest, ChecksTheHeaderOnItsEdges) {
  const std::string mtm = Smallest(ModuleKind::MultiTracker);
  // With one sample of 100 bytes.
  const std::string mtm_sample = Set(Inserted(mtm, 66, MultiTrackerSample(100)), 30, 1) + Filler(100);
  // Counts of two bytes are tried with the high byte set, so that reading the low byte alone is
  // caught: 300 is 1 at offset 29 and 44 at 28, and 256 tracks are 1 at 25 with 0 at 24. The pans
  // fill offsets 34 to 65, one for each of 32 channels, and both ends are tried. The sample of 300
  // MB puts 0x12 in the top byte of its length, 0x12000064 or 301,989,988 bytes, while only 100
  // follow.
  const std::vector<FormatCase> cases = {
      {"MultiTracker, smallest", mtm, true},
      {"MultiTracker version 1.1", Set(mtm, 3, 0x11), false},
      {"MultiTracker no channel", Set(mtm, 33, 0), false},
      {"MultiTracker 32 channels", Set(mtm, 33, 32), true},
      {"MultiTracker 33 channels", Set(mtm, 33, 33), false},
      {"MultiTracker 65 beats per track", Set(mtm, 32, 65), false},
      {"MultiTracker last order 127", Set(mtm, 27, 127), true},
      {"MultiTracker last order 128", Set(mtm, 27, 128), false},
      {"MultiTracker pan 16", Set(mtm, 34, 16), false},
      {"MultiTracker last pan 15", Set(mtm, 65, 15), true},
      {"MultiTracker last pan 16", Set(mtm, 65, 16), false},
      {"MultiTracker a track", Longer(Set(mtm, 24, 1), 192), true},
      {"MultiTracker a track, a byte short", Longer(Set(mtm, 24, 1), 191), false},
      {"MultiTracker a comment", Longer(Set(mtm, 28, 40), 40), true},
      {"MultiTracker a comment, a byte short", Longer(Set(mtm, 28, 40), 39), false},
      {"MultiTracker a comment of 300 bytes", Longer(Set(Set(mtm, 28, 300 & 0xFF), 29, 1), 300), true},
      {"MultiTracker a comment of 300 bytes, a byte short",
       Longer(Set(Set(mtm, 28, 300 & 0xFF), 29, 1), 299), false},
      {"MultiTracker 256 tracks", Longer(Set(mtm, 25, 1), 256 * 192), true},
      {"MultiTracker 256 tracks, a byte short", Longer(Set(mtm, 25, 1), 256 * 192 - 1), false},
      {"MultiTracker a sample", mtm_sample, true},
      {"MultiTracker a sample, a byte short", Shorter(mtm_sample, 1), false},
      {"MultiTracker a sample of 300 MB", Set(mtm_sample, 66 + 25, 0x12), false},
  };
  ExpectCasesAsTheySay(cases);
}

}  // namespace
