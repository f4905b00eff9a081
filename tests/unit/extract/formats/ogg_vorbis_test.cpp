// Ogg Vorbis's check on its edges: what it accepts, and a byte off.
#include "extract/formats/ogg_vorbis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builders/format_cases.h"
#include "tests/builders/scan_sources.h"

namespace {

// Cases that change a field reseal the page afterwards, so that the field itself has to be the
// reason for the refusal. Without that the stale checksum would turn the page down first or last,
// and a missing field check would go unnoticed.
TEST(OggVorbisTest, ChecksTheHeaderOnItsEdges) {
  const std::string ogg = Smallest(ModuleKind::OggVorbis);
  // The two checksum cases are left unsealed on purpose: one alters the stored sum at 22, the
  // other the data under it. They flip a bit with ^ 1, which changes the byte whatever it held.
  // Flags 6 are 2 (first page) and 4 (last page) together.
  const std::vector<FormatCase> cases = {
      {"Ogg Vorbis, smallest", ogg, true},
      {"Ogg page version 1", ResealedOggPage(Set(ogg, 4, 1)), false},
      {"Ogg page not the first of its stream", ResealedOggPage(Set(ogg, 5, 0)), false},
      {"Ogg page also the last of its stream", ResealedOggPage(Set(ogg, 5, 6)), false},
      {"Ogg page of two segments", ResealedOggPage(Set(ogg, 26, 2)), false},
      {"Ogg segment of 31 bytes", ResealedOggPage(Set(ogg, 27, 31)), false},
      {"Ogg comment header", ResealedOggPage(Set(ogg, 28, 3)), false},
      {"Ogg packet vorbiz", ResealedOggPage(Set(ogg, 34, 'z')), false},
      {"Vorbis version 1", ResealedOggPage(Set(ogg, 35, 1)), false},
      {"Vorbis without a channel", ResealedOggPage(Set(ogg, 39, 0)), false},
      {"Vorbis sample rate 0", ResealedOggPage(With(ogg, 40, U32Bytes(0))), false},
      {"Vorbis without its framing bit", ResealedOggPage(Set(ogg, 57, 0xb8 & 0xFE)), false},
      {"Ogg page with a wrong checksum", Set(ogg, 22, ogg[22] ^ 1), false},
      {"Ogg page changed under its checksum", Set(ogg, 40, ogg[40] ^ 1), false},
      {"Ogg page cut a byte short", Shorter(ogg, 1), false},
  };
  ExpectCasesAsTheySay(cases);
}

// Pages sealed by the test builders cannot show a mistake that the builders and the check share,
// so this one comes from outside.
TEST(OggVorbisTest, ChecksOggPagesAsAnEncoderSealsThem) {
  // The first page of a stream that oggenc (vorbis-tools 1.4.2) wrote:
  // mono, 8000 Hz, serial number 1234, sealed with the checksum at 22.
  const std::string page(
      "\x4f\x67\x67\x53\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\xd2\x04"
      "\x00\x00\x00\x00\x00\x00\x6e\xc1\x5a\x9d\x01\x1e\x01\x76\x6f\x72"
      "\x62\x69\x73\x00\x00\x00\x00\x01\x40\x1f\x00\x00\x00\x00\x00\x00"
      "\x80\x57\x00\x00\x00\x00\x00\x00\x99\x01",
      58);
  // The page still holds its sum, 6E C1 5A 9D at offset 22, low byte first. The function must
  // therefore count those four bytes as zero to arrive at the same value.
  EXPECT_EQ(OggPageChecksum(reinterpret_cast<const uint8_t*>(page.data()), page.size()), 0x9D5AC16Eu);
  // Filler on both sides makes the scan find the page at a place other than 0 and take its end,
  // 3000 + 58 = 3058, from the page and not from the end of the source.
  MemorySource source(Filler(3000) + page + Filler(100), ScanBufferSize);
  const std::optional<ModuleMatch> match = FindModuleIn(source);
  // An assertion that ends the test here, since the lines below dereference the match.
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->signature->tag, "OggS");
  EXPECT_EQ(match->ModuleStart(), 3000);
}

}  // namespace
