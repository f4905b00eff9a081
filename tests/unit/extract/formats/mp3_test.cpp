// MP3's check on its edges: each rule of the tags, of the window the first
// frame may start in and of the run of frames that proves audio, taken and
// a byte off.
#include "extract/formats/mp3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/builders/format_cases.h"
#include "tests/builders/id3_tags.h"
#include "tests/builders/scan_sources.h"
#include "tests/builders/umx_builder.h"

namespace {

TEST(Mp3Test, ChecksTheTagsTheWindowAndTheRunOnTheirEdges) {
  const std::string mp3 = Smallest(ModuleKind::TaggedMp3);
  const std::string tag = mp3.substr(0, SmallestId3TagSize);
  const std::string body = tag.substr(10);
  const std::string audio = mp3.substr(SmallestId3TagSize);
  // The run must not end where the file does, unless the case says so.
  const auto then_other_bytes = [](const std::string& bytes) { return bytes + Filler(500, 3); };
  const auto frames_of = [&](const std::string& other_header, size_t length) {
    return then_other_bytes(tag + MpegFrames(32, other_header, length));
  };
  const auto with_frame = [&](int frame, const std::string& other_header) {
    return then_other_bytes(With(mp3, SmallestId3TagSize + MpegFrameSize * frame, other_header));
  };
  const auto frames_then = [&](int count, const std::string& after) {
    return tag + MpegFrames(count) + after;
  };
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  std::string run_past_64_kib_then_audio = then_other_bytes(With(tag, 70000, ""));
  for (size_t frame = 0; frame < 24; ++frame) {
    run_past_64_kib_then_audio = With(run_past_64_kib_then_audio, SmallestId3TagSize + 2880 * frame, "\xff\xe5\xe8\xc0");
  }
  // The audio's frame 29 holds the long run's second header in its filler.
  run_past_64_kib_then_audio = With(run_past_64_kib_then_audio, SmallestId3TagSize + 4,
                                    With(MpegFrames(32), 2880 - 4, "\xff\xe5\xe8\xc0"));
  const auto ext_then_long_tag = [&](int version, const std::string& tag_body) {
    return Id3v2Tag(version, 0x40, tag_body) + Id3v2Tag(3, 0, Filler(40000, 4)) + audio;
  };
  const std::vector<FormatCase> cases = {
      {"MP3, smallest", mp3, true},

      {"MP3 ID3v2.2", Set(mp3, 3, 2), true},
      {"MP3 ID3v2.4", Set(mp3, 3, 4), true},
      {"MP3 ID3v2.1", Set(mp3, 3, 1), false},
      {"MP3 ID3v2.5", Set(mp3, 3, 5), false},
      {"MP3 revision 0xFE", Set(mp3, 4, 0xFE), true},
      {"MP3 revision 0xFF", Set(mp3, 4, 0xFF), false},
      {"MP3 2.3 unsynchronised, experimental", Set(mp3, 5, 0xA0), true},
      {"MP3 2.3 flag 0x10, which 2.3 does not define", Set(mp3, 5, 0x10), false},
      {"MP3 2.3 flag 0x01", Set(mp3, 5, 0x01), false},
      {"MP3 2.2 compressed", Set(Set(mp3, 3, 2), 5, 0x40), true},
      // In 2.2 the flag 0x40 says the tag is compressed; it has no extended
      // header, and the chain goes on past it.
      {"MP3 2.2 compressed, then a tag longer than the window",
       Id3v2Tag(2, 0x40, std::string("TT2\0\0\x05\0Song", 10) + std::string(16, '\0')) +
           Id3v2Tag(3, 0, Filler(40000, 4)) + audio,
       true},
      {"MP3 2.2 flag 0x20, which 2.2 does not define", Set(Set(mp3, 3, 2), 5, 0x20), false},
      {"MP3 2.4 flag 0x08", Set(Set(mp3, 3, 4), 5, 0x08), false},
      {"MP3 size byte 0x80", Set(mp3, 9, 0x80 | 20), false},
      {"MP3 tag ending past the file", Set(mp3, 6, 0x7F), false},

      {"MP3 2.4 tag with a footer", Id3v2Tag(4, 0x10, body) + "3DI\x04" + std::string(6, '\0') + audio, true},
      // The footer counts in the tag's length: the tag after it is the
      // next of the chain, not the MP3's start.
      {"MP3 2.4 tag with a footer, then a tag longer than the window",
       Id3v2Tag(4, 0x10, body) + "3DI\x04" + std::string(6, '\0') + Id3v2Tag(3, 0, Filler(40000, 4)) + audio, true},
      // An extended header that is valid lets the chain go on to a tag
      // longer than the window, where the audio follows; one that is not
      // ends the chain, and the second tag is where the MP3 starts.
      {"MP3 2.3 extended header of 6", ext_then_long_tag(3, std::string("\0\0\0\x06\0\0\0\0\0\0", 10) + body),
       true},
      {"MP3 2.3 extended header of 10, with its checksum",
       ext_then_long_tag(3, std::string("\0\0\0\x0A\x80\0\0\0\0\0\x12\x34\x56\x78", 14) + body), true},
      {"MP3 2.3 extended header filling its tag", ext_then_long_tag(3, std::string("\0\0\0\x06\0\0\0\0\0\0", 10)),
       true},
      {"MP3 2.3 extended header of 7", ext_then_long_tag(3, std::string("\0\0\0\x07\0\0\0\0\0\0", 10) + body),
       true, 10 + 10 + body.size()},
      {"MP3 2.3 extended header of 262",
       ext_then_long_tag(3, std::string("\0\0\x01\x06\0\0\0\0\0\0", 10) + std::string(300, '\0')), true,
       10 + 10 + 300},
      {"MP3 2.3 extended header of 0x01000006",
       ext_then_long_tag(3, std::string("\x01\0\0\x06\0\0\0\0\0\0", 10) + body), true, 10 + 10 + body.size()},
      {"MP3 2.3 extended header past its tag", ext_then_long_tag(3, std::string("\0\0\0\x0A\x80\0\0\0\0\0", 10)),
       true, 10 + 10},
      // A tag flagged for an extended header that the file ends inside of.
      {"MP3 2.3 tag flagged for an extended header, of 15 bytes, ending the file",
       Id3v2Tag(3, 0x40, std::string(5, '\0')), false},
      {"MP3 2.3 tag flagged for an extended header, of 10 bytes, ending the file", Id3v2Tag(3, 0x40, ""), false},
      {"MP3 2.4 extended header", ext_then_long_tag(4, std::string("\0\0\0\x06\x01\0", 6) + body), true},
      {"MP3 2.4 extended header filling its tag", ext_then_long_tag(4, std::string("\0\0\0\x06\x01\0", 6)), true},
      {"MP3 2.4 extended header of 5", ext_then_long_tag(4, std::string("\0\0\0\x05\x01\0", 6) + body), true,
       10 + 6 + body.size()},
      {"MP3 2.4 extended header of two flag bytes", ext_then_long_tag(4, std::string("\0\0\0\x06\x02\0", 6) + body),
       true, 10 + 6 + body.size()},
      {"MP3 2.4 extended header past its tag", ext_then_long_tag(4, std::string("\0\0\0\x07\x01\0", 6)), true,
       10 + 6},
      {"MP3 2.4 extended header size byte 0x80", ext_then_long_tag(4, std::string("\0\0\x80\x06\x01\0", 6) + body),
       true, 10 + 6 + body.size()},
      // 0x86 read whole would be 134, which the body of 200 holds.
      {"MP3 2.4 extended header size byte 0x86",
       ext_then_long_tag(4, std::string("\0\0\0\x86\x01\0", 6) + std::string(194, '\0')), true, 10 + 200},

      {"MP3 two tags", Id3v2Tag(4, 0, body) + mp3, true},
      {"MP3 three tags, of three versions", Id3v2Tag(2, 0, body) + Id3v2Tag(4, 0x10, body) + "3DI\x04" + std::string(6, '\0') + mp3,
       true},
      {"MP3 two tags, the second longer than the window", Id3v2Tag(4, 0, body) + Id3v2Tag(3, 0, Filler(40000, 4)) + audio,
       true},
      {"MP3 padding outside the tag", tag + std::string(417, '\0') + audio, true},
      {"MP3 other bytes before the first frame", tag + Filler(615, 11) + audio, true},
      {"MP3 first frame 20000 bytes after the tags", tag + Filler(20000, 11) + audio, true},
      {"MP3 first frame at the window's last place", tag + Filler(32767, 11) + audio, true},
      {"MP3 first frame past the window", tag + Filler(32768, 11) + audio, false},
      // A run from an earlier place in the window reads far past the
      // bytes after the tags (MPEG 2.5, layer II, 160 kbit/s, 8 kHz:
      // frames of 2880 bytes), then fails: the audio 4 bytes on is looked
      // for in those bytes, read again.
      {"MP3 a long run that fails, then audio", run_past_64_kib_then_audio, true},

      {"MP3 frames of MPEG 2.5", frames_of("\xff\xe3\x18\xc0", 72), true},
      {"MP3 frames of MPEG 2, layer I", frames_of("\xff\xf7\x14\xc0", 64), true},
      {"MP3 frames of layer II", frames_of("\xff\xfd\x14\xc0", 96), true},
      {"MP3 frames with checksums", frames_of("\xff\xfa\x14\xc0", 96), true},
      // Lengths by the standard's numbers: 72 * 128000 / 24000; 144 *
      // 32000 / 48000 + 1; 4 * (12 * 32000 / 48000 + 1).
      {"MP3 frames of MPEG 2, layer III, 128 kbit/s, 24 kHz", frames_of("\xff\xf3\xc4\xc0", 384), true},
      {"MP3 frames of layer III, padded", frames_of("\xff\xfb\x16\xc0", 97), true},
      {"MP3 frames of layer II, padded", frames_of("\xff\xfd\x16\xc0", 97), true},
      {"MP3 frames of layer I, padded", frames_of("\xff\xff\x16\xc0", 36), true},
      {"MP3 frames of a free bitrate", frames_of("\xff\xfb\x04\xc0", 96), false},
      // A free bitrate gives a padded layer I frame a length of 4 bytes.
      {"MP3 frames of a free bitrate, layer I, padded", frames_of("\xff\xff\x06\xc0", 4), false},
      {"MP3 frames of a reserved version", frames_of("\xff\xeb\x14\xc0", 96), false},
      {"MP3 frames of a reserved layer", frames_of("\xff\xf9\x14\xc0", 96), false},
      {"MP3 frames of a bad bitrate", frames_of("\xff\xfb\xf4\xc0", 96), false},
      {"MP3 frames of a reserved sample rate", frames_of("\xff\xfb\x1c\xc0", 96), false},
      {"MP3 frames of a reserved emphasis", frames_of("\xff\xfb\x14\xc2", 96), false},
      {"MP3 a frame of another sample rate in the run", with_frame(5, "\xff\xfb\x10\xc0"), false},
      // Layer III at 32 kbit/s: frames of 104 bytes at 44.1 kHz, 144 at 32 kHz.
      {"MP3 a frame of 32 kHz in a run of 44.1 kHz",
       then_other_bytes(tag + MpegFrames(5, "\xff\xfb\x10\xc0", 104) + MpegFrames(1, "\xff\xfb\x18\xc0", 144) +
                        MpegFrames(26, "\xff\xfb\x10\xc0", 104)),
       false},
      // 48 kbit/s at 48 kHz and 32 kbit/s at 32 kHz: frames of 144 bytes
      // both, one stream's and another's.
      {"MP3 frames of 48 kHz", then_other_bytes(tag + MpegFrames(32, "\xff\xfb\x34\xc0", 144)), true},
      {"MP3 a frame of 32 kHz and the same length in the run",
       then_other_bytes(With(tag + MpegFrames(32, "\xff\xfb\x34\xc0", 144), SmallestId3TagSize + 5 * 144,
                             "\xff\xfb\x18\xc0")),
       false},
      {"MP3 a frame of another layer in the run", with_frame(5, "\xff\xfd\x14\xc0"), false},
      {"MP3 a frame of another version in the run", with_frame(5, "\xff\xf3\x14\xc0"), false},
      {"MP3 a frame without its sync in the run", with_frame(20, "\xff\x7b\x14\xc0"), false},
      {"MP3 the run a frame short", then_other_bytes(frames_then(31, "")), false},
      {"MP3 the run a frame short, then a frame of padding", then_other_bytes(frames_then(31, std::string(96, '\0'))), false},

      {"MP3 two frames, ending the file", frames_then(2, ""), true},
      {"MP3 one frame, ending the file", frames_then(1, ""), false},
      {"MP3 two frames, the last cut short by the file's end", Shorter(frames_then(2, ""), 1), false},
      {"MP3 three frames, then an ID3v1 tag", then_other_bytes(frames_then(3, id3v1)), true},
      {"MP3 two frames, then an ID3v1 tag ending the file", frames_then(2, id3v1), true},
      {"MP3 three frames, then an ID3v1 tag cut short", frames_then(3, id3v1.substr(0, 127)), false},
      {"MP3 three frames, then an APE tag", then_other_bytes(frames_then(3, "APETAGEX")), true},
      {"MP3 three frames, then APETAGEZ", then_other_bytes(frames_then(3, "APETAGEZ")), false},
      {"MP3 three frames, then other bytes", then_other_bytes(frames_then(3, "")), false},
  };
  ExpectCasesAsTheySay(cases);

  // A first tag that runs past the end of the file is no tag: the module
  // starts at the second.
  const std::string broken_first = Set(Id3v2Tag(4, 0, body), 6, 0x7F) + mp3;
  MemorySource source(broken_first, ScanBufferSize);
  const std::optional<ModuleMatch> match = FindModuleIn(source);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(SmallestId3TagSize));
}

// A tag as taggers write it: a title frame, then padding.
std::string TaggersTag(int version = 3) {
  const std::string title = version == 2 ? std::string("TT2\0\0\x05\0Song", 10)
                                         : std::string("TIT2\0\0\0\x05\0\0\0Song", 15);
  return Id3v2Tag(version, 0, title + std::string(16, '\0'));
}

TEST(Mp3Test, ReadsEveryBitrateAndSampleRateOfTheStandard) {
  // The standard's bitrates in kbit/s by index 1 to 14, and sample rates
  // in Hz by index 0 to 2, for MPEG 1, 2 and 2.5 (the version bits 3, 2
  // and 0), each layer; a frame holds 384 samples in layer I (in slots of
  // 4 bytes), 1152 in layer II, and 1152 in layer III of MPEG 1, 576 of
  // MPEG 2 and 2.5. 32 frames of each, their length in bytes from these
  // numbers, prove audio; a byte more or less between headers breaks the
  // run.
  const int mpeg_1[3][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
  };
  const int mpeg_2_layer_1[14] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
  const int mpeg_2_layers_2_3[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  const struct {
    int bits;
    int rates[3];
  } versions[] = {{3, {44100, 48000, 32000}}, {2, {22050, 24000, 16000}}, {0, {11025, 12000, 8000}}};
  int cases = 0;
  for (const auto& version : versions) {
    for (int layer = 1; layer <= 3; ++layer) {
      for (int index = 1; index <= 14; ++index) {
        for (int rate_index = 0; rate_index < 3; ++rate_index) {
          const int kbits = version.bits == 3 ? mpeg_1[layer - 1][index - 1]
                            : layer == 1      ? mpeg_2_layer_1[index - 1]
                                              : mpeg_2_layers_2_3[index - 1];
          const int64_t bits = int64_t{kbits} * 1000;
          const int rate = version.rates[rate_index];
          const int64_t samples = layer == 1 ? 384 : layer == 2 || version.bits == 3 ? 1152 : 576;
          const int64_t length = layer == 1 ? bits * samples / 8 / rate / 4 * 4 : bits * samples / 8 / rate;
          SCOPED_TRACE(std::to_string(version.bits) + " " + std::to_string(layer) + " " + std::to_string(kbits) +
                       " kbit/s " + std::to_string(rate) + " Hz: " + std::to_string(length) + " bytes");
          const std::string header = {'\xff', static_cast<char>(0xE1 | version.bits << 3 | (4 - layer) << 1),
                                      static_cast<char>(index << 4 | rate_index << 2), '\xc0'};
          const std::string tag = Smallest(ModuleKind::TaggedMp3).substr(0, SmallestId3TagSize);
          const std::string frames = MpegFrames(32, header, static_cast<size_t>(length));
          const std::string bytes = Filler(100) + tag + frames + Filler(500, 3);
          const auto found = [](const std::string& module) {
            return FindTagIn(reinterpret_cast<const uint8_t*>(module.data()), module.size(), 0).has_value();
          };
          EXPECT_TRUE(found(bytes));
          EXPECT_FALSE(found(Filler(100) + tag + MpegFrames(32, header, static_cast<size_t>(length + 1)) + Filler(500, 3)));
          ++cases;
        }
      }
    }
  }
  EXPECT_EQ(cases, 3 * 3 * 14 * 3);
}

TEST(Mp3Test, ProvesShortAudioBehindTaggersTagsByItsLayer) {
  // Frames of 96 bytes of layers III and II (MPEG 1, 32 kbit/s, 48 kHz),
  // and of 32 bytes of layer I.
  const std::string layer_3 = "\xff\xfb\x14\xc0";
  const std::string layer_2 = "\xff\xfd\x14\xc0";
  const std::string layer_1 = "\xff\xff\x14\xc0";
  const auto frames = [](int count, const std::string& header) {
    return MpegFrames(count, header, header == "\xff\xff\x14\xc0" ? 32 : 96);
  };
  const std::string tag = TaggersTag();
  const std::string other_bytes = Filler(500, 3);
  // What the package builder writes after a module: the export table.
  const auto then_package_tables = [](const std::string& module) {
    const MusicPackage package = BuildMusicPackage(module, "mp3", PackageLayout());
    return package.bytes.substr(package.module_offset);
  };
  const std::string tag_of_other_bytes = Id3v2Tag(3, 0, "tit2" + std::string(16, '\0'));
  const std::vector<FormatCase> cases = {
      {"layer III, 2 frames behind a tagger's tag", tag + frames(2, layer_3) + other_bytes, false},
      {"layer III, 3 frames behind a tagger's tag", tag + frames(3, layer_3) + other_bytes, true},
      {"layer II, 2 frames behind a tagger's tag", tag + frames(2, layer_2) + other_bytes, false},
      {"layer II, 3 frames behind a tagger's tag", tag + frames(3, layer_2) + other_bytes, true},
      {"layer I, 31 frames behind a tagger's tag", tag + frames(31, layer_1) + other_bytes, false},
      {"layer I, 32 frames behind a tagger's tag", tag + frames(32, layer_1) + other_bytes, true},
      {"layer III, 31 frames behind a tag of other bytes", tag_of_other_bytes + frames(31, layer_3) + other_bytes,
       false},
      {"layer III, 32 frames behind a tag of other bytes", tag_of_other_bytes + frames(32, layer_3) + other_bytes,
       true},

      {"3 frames behind a tag of padding alone", Id3v2Tag(3, 0, std::string(20, '\0')) + frames(3, layer_3) + other_bytes,
       true},
      {"3 frames behind a 2.2 tag", TaggersTag(2) + frames(3, layer_3) + other_bytes, true},
      {"3 frames behind a 2.2 tag whose frame has a 4-letter name", Id3v2Tag(2, 0, "TIT2" + std::string(16, '\0')) + frames(3, layer_3) + other_bytes,
       true},
      {"3 frames behind a 2.4 tag", TaggersTag(4) + frames(3, layer_3) + other_bytes, true},
      {"3 frames behind a tag whose first frame's name has a small letter",
       Id3v2Tag(3, 0, "TIt2" + std::string(16, '\0')) + frames(3, layer_3) + other_bytes, false},
      {"3 frames behind a tag whose body is 3 bytes", Id3v2Tag(3, 0, "TIT") + frames(3, layer_3) + other_bytes, false},
      {"3 frames behind a tag whose body is one byte of padding",
       Id3v2Tag(3, 0, std::string(1, '\0')) + frames(3, layer_3) + other_bytes, true},
      // Its first frame 70,000 bytes in, past what one far read brings:
      // read where it stands.
      {"3 frames behind a tagger's tag and a 2.4 tag whose extended header is 70000 bytes, then padding",
       tag + Id3v2Tag(4, 0x40, std::string("\x00\x04\x22\x70\x01\x00", 6) + std::string(69994 + 4, '\0')) +
           frames(3, layer_3) + other_bytes,
       true},
      {"3 frames behind an empty tag", Id3v2Tag(3, 0, "") + frames(3, layer_3) + other_bytes, false},
      // What follows an empty tag is not its body.
      {"3 frames behind an empty tag and 100 zeros",
       Id3v2Tag(3, 0, "") + std::string(100, '\0') + frames(3, layer_3) + other_bytes, false},
      {"3 frames behind a 2.3 extended header, then a frame",
       Id3v2Tag(3, 0x40, std::string("\0\0\0\x06\0\0\0\0\0\0", 10) + "TIT2" + std::string(16, '\0')) +
           frames(3, layer_3) + other_bytes,
       true},
      {"3 frames behind a 2.3 extended header, then other bytes",
       Id3v2Tag(3, 0x40, std::string("\0\0\0\x06\0\0\0\0\0\0", 10) + "tit2" + std::string(16, '\0')) +
           frames(3, layer_3) + other_bytes,
       false},
      // 2.4 counts the extended header's own four size bytes in its size.
      {"3 frames behind a 2.4 extended header of 6 bytes, then 4 bytes of padding",
       Id3v2Tag(4, 0x40, std::string("\0\0\0\x06\x01\0", 6) + std::string(4, '\0')) + frames(3, layer_3) +
           other_bytes,
       true},
      {"3 frames behind a 2.4 extended header, then padding",
       Id3v2Tag(4, 0x40, std::string("\0\0\0\x06\x01\0", 6) + std::string(16, '\0')) + frames(3, layer_3) +
           other_bytes,
       true},
      {"3 frames behind a tagger's tag and a tag of other bytes", tag + tag_of_other_bytes + frames(3, layer_3) + other_bytes,
       false},
      {"3 frames behind two taggers' tags", TaggersTag(4) + tag + frames(3, layer_3) + other_bytes, true},
      // Every tag of the chain must open as taggers write: the MP3 starts
      // at the tagger's tag, after the tag of other bytes.
      {"3 frames behind a tag of other bytes and a tagger's tag",
       tag_of_other_bytes + tag + frames(3, layer_3) + other_bytes, true, tag_of_other_bytes.size()},

      {"3 frames, then the package's tables", then_package_tables(tag + frames(3, layer_3)), true},
      {"3 frames, then a Lyrics3 tag", tag + frames(3, layer_3) + "LYRICSBEGIN" + other_bytes, true},
      {"3 frames, then a frame the file's end cuts", tag + frames(4, layer_3).substr(0, 3 * 96 + 50), true},
      {"3 frames, then half a frame and other bytes", tag + frames(4, layer_3).substr(0, 3 * 96 + 50) + other_bytes,
       true},
      {"2 frames behind a tag of other bytes, then a Lyrics3 tag",
       tag_of_other_bytes + frames(2, layer_3) + "LYRICSBEGIN" + other_bytes, true},
      {"2 frames behind a tag of other bytes, then LYRICSBEGIM",
       tag_of_other_bytes + frames(2, layer_3) + "LYRICSBEGIM" + other_bytes, false},
      {"2 frames of layer I behind a tagger's tag, then a Lyrics3 tag",
       tag + frames(2, layer_1) + "LYRICSBEGIN" + other_bytes, true},
  };
  ExpectCasesAsTheySay(cases);
}

TEST(Mp3Test, TakesEveryFrameIdentifierTaggersWrite) {
  // A frame's identifier is made of the capitals A to Z and the digits 0
  // to 9: 3 frames behind a tag whose first frame has such a name are a
  // short sound, and behind one whose name holds any other byte, not.
  const std::string audio = MpegFrames(3) + Filler(500, 3);
  const auto tag_opening_with = [](const std::string& identifier) {
    return Id3v2Tag(3, 0, identifier + std::string("\0\0\0\x05\0\0\0Song", 11) + std::string(16, '\0'));
  };
  std::vector<FormatCase> cases;
  for (const char* identifier : {"APIC", "TALB", "AENC", "TIT2", "TPE1", "ZZ09", "TYER"}) {
    cases.push_back({std::string("first frame ") + identifier, tag_opening_with(identifier) + audio, true});
  }
  // The bytes just outside the ranges: '@' before A, '[' after Z, '/'
  // before 0 and ':' after 9.
  for (const char* identifier : {"@PIC", "TAL[", "TPE/", "TPE:"}) {
    cases.push_back({std::string("first frame ") + identifier, tag_opening_with(identifier) + audio, false});
  }
  ExpectCasesAsTheySay(cases);
}

TEST(Mp3Test, TakesATagAfterTheFramesOnlyWhereTheFileHoldsAllOfIt) {
  // Two frames end where a tag stands that the file cuts: what memory holds
  // past the file's end, the rest of the tag here, is not the file's.
  const std::string frames = MpegFrames(2);
  const struct {
    std::string tag;
    size_t in_file;
    bool found;
  } cases[] = {
      {"TAG" + std::string(125, ' '), 128, true},
      {"TAG" + std::string(125, ' '), 127, false},
      {"APETAGEX", 8, true},
      {"APETAGEX", 7, false},
      {"LYRICSBEGIN", 11, true},
      {"LYRICSBEGIN", 10, false},
  };
  for (const auto& [tag, in_file, found] : cases) {
    SCOPED_TRACE(tag.substr(0, 3) + " with " + std::to_string(in_file) + " bytes in the file");
    const std::string memory = frames + tag + Filler(64);
    const auto* data = reinterpret_cast<const uint8_t*>(memory.data());
    const int64_t size = static_cast<int64_t>(frames.size() + in_file);
    const auto read = [&](int64_t offset, size_t count) -> const uint8_t* {
      return offset + static_cast<int64_t>(count) <= size ? data + offset : nullptr;
    };
    const auto reaches = [&](int64_t end) { return end <= size; };
    EXPECT_EQ(AudioStartsAt(read, reaches, 0, false), found);
  }
}

TEST(Mp3Test, TakesATagWhoseExtendedHeaderIsMissingByItsSize) {
  // A tagger set the flag and wrote the frames where the extended header
  // would be: the tag is taken by its size where audio follows it.
  const std::string audio = MpegFrames(32);
  const std::string frames_only = "TIT2" + std::string("\0\0\0\x05\0\0\0Song", 11) + std::string(16, '\0');
  const std::vector<FormatCase> cases = {
      {"2.3, the flag without an extended header", Id3v2Tag(3, 0x40, frames_only) + audio, true},
      {"2.4, the flag without an extended header", Id3v2Tag(4, 0x40, frames_only) + audio, true},
      {"2.3, the flag without an extended header, 3 frames", Id3v2Tag(3, 0x40, frames_only) + MpegFrames(3) + Filler(500, 3),
       true},
      {"2.3, the flag without an extended header, then audio past the window",
       Id3v2Tag(3, 0x40, frames_only) + Filler(32768, 11) + audio, false},
      {"2.3, the flag without an extended header, audio just inside the window",
       Id3v2Tag(3, 0x40, frames_only) + Filler(32767, 11) + audio, true},
      // The tag is the last of its chain: the MP3 starts at the tag after it.
      {"2.3, the flag without an extended header, then a tag of 40000 bytes",
       Id3v2Tag(3, 0x40, frames_only) + Id3v2Tag(3, 0, Filler(40000, 4)) + audio, true, 10 + frames_only.size()},
      {"2.3, the flag without an extended header, behind a tag", TaggersTag() + Id3v2Tag(3, 0x40, frames_only) + audio,
       true},
      {"2.3, the flag without an extended header, running past the file", Set(Id3v2Tag(3, 0x40, frames_only), 6, 0x7F) + audio,
       false},
  };
  ExpectCasesAsTheySay(cases);
}

TEST(Mp3Test, ReadsTheId3SizeAsFourBytesOfSevenBits) {
  // Each byte of the size at 0x7F is taken and at 0x80 refused, with audio
  // where the size, read either way, says the tag ends: up to 256 MiB on,
  // in a file that is never in memory.
  const std::string frames = MpegFrames(FramesThatProveAudio);
  for (int at = 6; at < 10; ++at) {
    for (const int value : {0x7F, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " at " + std::to_string(value));
      std::string header("ID3\x03\0\0\0\0\0\0", 10);
      header[static_cast<size_t>(at)] = static_cast<char>(value);
      const int64_t size = int64_t{value} << (7 * (9 - at));
      SparseSource source(10 + size + static_cast<int64_t>(frames.size()) + 100,
                          {{0, header}, {10 + size, frames}});
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      ASSERT_EQ(match.has_value(), value == 0x7F);
      if (match) {
        EXPECT_EQ(match->signature->tag, "ID3");
      }
    }
  }
}

TEST(Mp3Test, RealPackageDataHoldsNoRunOfFramesAsLongAsAudioHas) {
  // The runs of frame headers that real package data holds by chance, each
  // header where the frame before it ends, by layer: each is shorter than
  // the run that proves audio of its layer behind taggers' tags. The places
  // that look like an ID3v2 tag's header there are counted too, and those
  // of them whose body opens as taggers write it.
  const std::vector<std::string> packages = RealPackagePaths(SONORIFT_REAL_PACKAGES);
  if (packages.empty()) {
    GTEST_SKIP() << "SKIPPED: no real packages in '" SONORIFT_REAL_PACKAGES "'";
  }
  int longest[4] = {};
  size_t headers = 0;
  size_t tags = 0;
  size_t tags_as_taggers_write = 0;
  for (const std::string& path : packages) {
    const std::string bytes = ReadBytes(path);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t size = static_cast<int64_t>(bytes.size());
    const auto read = [&](int64_t offset, size_t count) -> const uint8_t* {
      return offset + static_cast<int64_t>(count) <= size ? data + offset : nullptr;
    };
    const auto reaches = [&](int64_t end) { return end <= size; };
    for (int64_t at = 0; at + 10 <= size; ++at) {
      if (Id3v2TagLength(data + at) == 0) continue;
      ++tags;
      const size_t opening = static_cast<size_t>(std::min<int64_t>(size - at - 10, 4));
      tags_as_taggers_write += OpensWithFrameOrPadding(data + at + 10, opening, data[at + 3]);
    }
    for (int64_t at = 0; at + 4 <= size; ++at) {
      if (MpegFrameAt(data + at).length == 0) continue;
      ++headers;
      const FrameRun run = FramesFrom(read, reaches, at, FramesThatProveAudio);
      longest[run.layer] = std::max(longest[run.layer], run.frames);
    }
  }
  std::cout << packages.size() << " packages: " << headers << " places where a frame header stands; "
            << "the longest run of layer I " << longest[1] << " frames, of layer II " << longest[2]
            << ", of layer III " << longest[3] << "; " << tags << " places that look like an ID3v2 tag, "
            << tags_as_taggers_write << " of them opening as taggers write\n";
  EXPECT_GT(headers, 1000u) << "too few headers to say anything";
  EXPECT_LT(longest[1], FramesThatProveAudio);
  EXPECT_LT(longest[2], FramesThatProveTaggedAudio);
  EXPECT_LT(longest[3], FramesThatProveTaggedAudio);
  EXPECT_EQ(tags_as_taggers_write, 0u);
}

}  // namespace
