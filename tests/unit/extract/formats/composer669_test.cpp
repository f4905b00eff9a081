// Composer 669's check on its edges: what it accepts, and a byte off.
#include "extract/formats/composer669.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builders/format_cases.h"

namespace {

// A sample header (25 bytes) for a sample of length bytes.
std::string Composer669Sample(uint32_t length) {
  // The 13 name bytes and three 32-bit numbers make the 25. The last number, the loop's end, lies
  // far past a sample of 0 or 100 bytes, and the cases built on it must still be accepted.
  return std::string(13, 's') + U32Bytes(length) + U32Bytes(0) + U32Bytes(0xFFFFF);
}

// The offsets below are the header's: sample count at 110, pattern count at 111, loop order at
// 112, then 128 bytes each of orders from 113, tempos from 241 and breaks from 369. Sample headers
// go in at 497, before the patterns, so inserting them moves none of these fields.
TEST(Composer669Test, ChecksTheHeaderOnItsEdges) {
  const std::string s669 = Smallest(ModuleKind::Composer669);
  // With one sample of 100 bytes, and with 64 empty ones.
  const std::string s669_sample = Set(Inserted(s669, 497, Composer669Sample(100)), 110, 1) + Filler(100);
  std::string s669_empty_samples;
  // 64 headers of 25 bytes add 1600 bytes; with lengths of 0, no sample data has to follow.
  for (int sample = 0; sample < 64; ++sample) s669_empty_samples += Composer669Sample(0);
  // Cases that raise a count also add the bytes it calls for, so that a refusal comes from the
  // count and not from a short file: the smallest module already holds one pattern, so 129
  // patterns need 128 * 1536 bytes more. Likewise order 1, at 114, gets its tempo at 242, since a
  // played pattern with tempo 0 is refused anyway.
  const std::vector<FormatCase> cases = {
      {"Composer 669, smallest", s669, true},
      {"Composer 669 extended mark", With(s669, 0, "JN"), true},
      {"Composer 669 mark iF", With(s669, 0, "iF"), false},
      {"Composer 669 mark jn", With(s669, 0, "jn"), false},
      {"Composer 669 a sample", s669_sample, true},
      {"Composer 669 a sample, a byte short", Shorter(s669_sample, 1), false},
      {"Composer 669 64 samples", Set(Inserted(s669, 497, s669_empty_samples), 110, 64), true},
      {"Composer 669 65 samples", Longer(Set(s669, 110, 65), 65 * 25), false},
      {"Composer 669 128 patterns", Longer(Set(s669, 111, 128), 127 * 1536), true},
      {"Composer 669 129 patterns", Longer(Set(s669, 111, 129), 128 * 1536), false},
      {"Composer 669 two patterns", Longer(Set(s669, 111, 2), 1536), true},
      {"Composer 669 two patterns, a byte short", Longer(Set(s669, 111, 2), 1535), false},
      {"Composer 669 loop order 127", Set(s669, 112, 127), true},
      {"Composer 669 loop order 128", Set(s669, 112, 128), false},
      {"Composer 669 order 0xFE", Set(s669, 114, 0xFE), true},
      {"Composer 669 order 0xFD", Set(s669, 114, 0xFD), false},
      {"Composer 669 order past the patterns", Set(s669, 113 + 127, 1), false},
      {"Composer 669 order naming the second pattern, with a tempo",
       Longer(Set(Set(Set(s669, 111, 2), 114, 1), 242, 4), 1536), true},
      {"Composer 669 order naming the pattern count, with a tempo", Set(Set(s669, 114, 1), 242, 4),
       false},
      {"Composer 669 tempo 0 for a pattern", Set(s669, 241, 0), false},
      {"Composer 669 tempo 15 for a pattern", Set(s669, 241, 15), true},
      {"Composer 669 tempo 15 for no pattern", Set(s669, 241 + 127, 15), true},
      {"Composer 669 tempo 16 for no pattern", Set(s669, 241 + 127, 16), false},
      {"Composer 669 break 64", Set(s669, 369 + 127, 64), false},
      {"Composer 669 a sample of 16 MB", Set(s669_sample, 497 + 15, 0x01), false},
  };
  ExpectCasesAsTheySay(cases);
}

}  // namespace
