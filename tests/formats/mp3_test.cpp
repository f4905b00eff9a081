// MP3's check on its edges: each rule of the tags, of the window the first
// frame may start in and of the run of frames that proves audio, taken and
// a byte off.
#include "extract/formats/mp3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/formats/format_cases.h"
#include "tests/id3_tags.h"
#include "tests/scan_sources.h"

namespace {

// Every case is a whole file built in memory from one smallest accepted MP3. The rows change a
// byte, a tag or a frame of it, so a refusal can be laid to the edge that the row's name gives.
TEST(Mp3Test, ChecksTheTagsTheWindowAndTheRunOnTheirEdges) {
  const std::string mp3 = Smallest(ModuleKind::TaggedMp3);
  // The rows change the tag's header by offset: byte 3 is the version, 4 the revision, 5 the
  // flags, and 6 to 9 the size.
  const std::string tag = mp3.substr(0, SmallestId3TagSize);
  // The ten header bytes are dropped because Id3v2Tag puts a header of its own, with the version
  // and flags asked for, before the body.
  const std::string body = tag.substr(10);
  const std::string audio = mp3.substr(SmallestId3TagSize);
  // The run must not end where the file does, unless the case says so.
  const auto then_other_bytes = [](const std::string& bytes) { return bytes + Filler(500, 3); };
  // The length has to be the one the header itself gives, or the next header would not stand where
  // the frame ends. FF FD 14 C0, for example, is MPEG 1 layer II at 32 kbit/s and 48 kHz: 144 *
  // 32000 / 48000 = 96 bytes.
  const auto frames_of = [&](const std::string& other_header, size_t length) {
    return then_other_bytes(tag + MpegFrames(FramesThatProveAudio, other_header, length));
  };
  // Frames count from 0, so frame 5 is the sixth. Only the header changes, and the frames around
  // it stay in place. The bytes after the run matter here: two frames that reach the end of the
  // file are accepted, so without them the frames behind the broken one could pass by themselves.
  const auto with_frame = [&](int frame, const std::string& other_header) {
    return then_other_bytes(With(mp3, SmallestId3TagSize + MpegFrameSize * frame, other_header));
  };
  // Nothing is added after the last bytes, so a row can let the file end right there. Rows that
  // need the file to go on wrap the result in then_other_bytes.
  const auto frames_then = [&](int count, const std::string& after) {
    return tag + MpegFrames(count) + after;
  };
  // An ID3v1 tag is 128 bytes long, 3 of "TAG" and 125 more, so the row that cuts it short keeps
  // 127.
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  // An ID3v2.3 extended header leaves its own four size bytes out of its size, so 6 stands for 10
  // bytes and 10 for 14; version 2.4 counts them, so 6 is 6 bytes. The size of 262 is 0x0106,
  // whose low byte alone would look like a valid 6, and its body is long enough to hold it, so
  // only the size can get it refused. Literals with zero bytes pass their length, since they would
  // otherwise end at the first zero.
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
      {"MP3 2.2 flag 0x20, which 2.2 does not define", Set(Set(mp3, 3, 2), 5, 0x20), false},
      {"MP3 2.4 flag 0x08", Set(Set(mp3, 3, 4), 5, 0x08), false},
      {"MP3 size byte 0x80", Set(mp3, 9, 0x80 | 20), false},
      {"MP3 tag ending past the file", Set(mp3, 6, 0x7F), false},

      {"MP3 2.4 tag with a footer", Id3v2Tag(4, 0x10, body) + "3DI\x04" + std::string(6, '\0') + audio, true},
      {"MP3 2.3 extended header of 6", Id3v2Tag(3, 0x40, std::string("\0\0\0\x06\0\0\0\0\0\0", 10) + body) + audio,
       true},
      {"MP3 2.3 extended header of 10, with its checksum",
       Id3v2Tag(3, 0x40, std::string("\0\0\0\x0A\x80\0\0\0\0\0\x12\x34\x56\x78", 14) + body) + audio, true},
      {"MP3 2.3 extended header of 7", Id3v2Tag(3, 0x40, std::string("\0\0\0\x07\0\0\0\0\0\0", 10) + body) + audio,
       false},
      {"MP3 2.3 extended header of 262",
       Id3v2Tag(3, 0x40, std::string("\0\0\x01\x06\0\0\0\0\0\0", 10) + std::string(300, '\0')) + audio, false},
      {"MP3 2.3 extended header past its tag", Id3v2Tag(3, 0x40, std::string("\0\0\0\x0A\x80\0\0\0\0\0", 10)) + audio,
       false},
      {"MP3 2.4 extended header", Id3v2Tag(4, 0x40, std::string("\0\0\0\x06\x01\0", 6) + body) + audio, true},
      {"MP3 2.4 extended header of 5", Id3v2Tag(4, 0x40, std::string("\0\0\0\x05\x01\0", 6) + body) + audio, false},
      {"MP3 2.4 extended header of two flag bytes", Id3v2Tag(4, 0x40, std::string("\0\0\0\x06\x02\0", 6) + body) + audio,
       false},
      {"MP3 2.4 extended header past its tag", Id3v2Tag(4, 0x40, std::string("\0\0\0\x07\x01\0", 6)) + audio, false},
      {"MP3 2.4 extended header size byte 0x80", Id3v2Tag(4, 0x40, std::string("\0\0\x80\x06\x01\0", 6) + body) + audio,
       false},

      {"MP3 two tags", Id3v2Tag(4, 0, body) + mp3, true},
      {"MP3 three tags, of three versions", Id3v2Tag(2, 0, body) + Id3v2Tag(4, 0x10, body) + "3DI\x04" + std::string(6, '\0') + mp3,
       true},
      {"MP3 two tags, the second longer than the window", Id3v2Tag(4, 0, body) + Id3v2Tag(3, 0, Filler(40000, 4)) + audio,
       true},
      {"MP3 padding outside the tag", tag + std::string(417, '\0') + audio, true},
      {"MP3 other bytes before the first frame", tag + Filler(615, 11) + audio, true},
      {"MP3 first frame at the window's last place", tag + Filler(FirstFrameWindow - 1, 11) + audio, true},
      {"MP3 first frame past the window", tag + Filler(FirstFrameWindow, 11) + audio, false},

      {"MP3 frames of MPEG 2.5", frames_of("\xff\xe3\x18\xc0", 72), true},
      {"MP3 frames of MPEG 2, layer I", frames_of("\xff\xf7\x14\xc0", 64), true},
      {"MP3 frames of layer II", frames_of("\xff\xfd\x14\xc0", 96), true},
      {"MP3 frames with checksums", frames_of("\xff\xfa\x14\xc0", 96), true},
      {"MP3 frames of a free bitrate", frames_of("\xff\xfb\x04\xc0", 96), false},
      // A free bitrate gives a padded layer I frame a length of 4 bytes.
      {"MP3 frames of a free bitrate, layer I, padded", frames_of("\xff\xff\x06\xc0", 4), false},
      {"MP3 frames of a reserved version", frames_of("\xff\xeb\x14\xc0", 96), false},
      {"MP3 frames of a reserved layer", frames_of("\xff\xf9\x14\xc0", 96), false},
      {"MP3 frames of a bad bitrate", frames_of("\xff\xfb\xf4\xc0", 96), false},
      {"MP3 frames of a reserved sample rate", frames_of("\xff\xfb\x1c\xc0", 96), false},
      {"MP3 frames of a reserved emphasis", frames_of("\xff\xfb\x14\xc2", 96), false},
      {"MP3 a frame of another sample rate in the run", with_frame(5, "\xff\xfb\x10\xc0"), false},
      {"MP3 a frame of another layer in the run", with_frame(5, "\xff\xfd\x14\xc0"), false},
      {"MP3 a frame of another version in the run", with_frame(5, "\xff\xf3\x14\xc0"), false},
      {"MP3 a frame without its sync in the run", with_frame(20, "\xff\x7b\x14\xc0"), false},
      {"MP3 the run a frame short", then_other_bytes(frames_then(FramesThatProveAudio - 1, "")), false},
      {"MP3 the run a frame short, then a frame of padding", then_other_bytes(frames_then(FramesThatProveAudio - 1, std::string(96, '\0'))), false},

      {"MP3 two frames, ending the file", frames_then(2, ""), true},
      {"MP3 one frame, ending the file", frames_then(1, ""), false},
      {"MP3 two frames, the last cut short by the file's end", Shorter(frames_then(2, ""), 1), false},
      {"MP3 three frames, then an ID3v1 tag", then_other_bytes(frames_then(3, id3v1)), true},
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
  // The 0x7F in the top size byte claims at least 127 * 2^21 = 266338304 bytes, far more than the
  // file has. The broken tag is as long as the smallest one, a header of 10 and the same body, so
  // the second tag starts at that offset.
  EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(SmallestId3TagSize));
}

TEST(Mp3Test, ReadsTheId3SizeAsFourBytesOfSevenBits) {
  // Each byte of the size at 0x7F is taken and at 0x80 refused, with audio
  // where the size, read either way, says the tag ends: up to 256 MiB on,
  // in a file that is never in memory.
  const std::string frames = MpegFrames(FramesThatProveAudio);
  // Bytes 6 to 9 hold the size, the most significant first.
  for (int at = 6; at < 10; ++at) {
    for (const int value : {0x7F, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " at " + std::to_string(value));
      std::string header("ID3\x03\0\0\0\0\0\0", 10);
      header[static_cast<size_t>(at)] = static_cast<char>(value);
      // Byte 9 is shifted by 0 and byte 6 by 21, so 0x7F gives sizes from 127 to 266338304, and
      // 0x80 gives 128 up to 268435456.
      const int64_t size = int64_t{value} << (7 * (9 - at));
      // The 100 bytes after the frames keep the run from ending with the file, so the full number
      // of frames has to prove the audio.
      SparseSource source(10 + size + static_cast<int64_t>(frames.size()) + 100,
                          {{0, header}, {10 + size, frames}});
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      // The frames stand at the computed end for both values, so a refusal comes from the size
      // byte and not from missing audio.
      ASSERT_EQ(match.has_value(), value == 0x7F);
      if (match) {
        EXPECT_EQ(match->signature->tag, "ID3");
      }
    }
  }
}

TEST(Mp3Test, RealPackageDataHoldsNoRunOfFramesAsLongAsAudioHas) {
  // The frames that prove audio outnumber the longest run of frame headers,
  // each where the one before it ends, that real package data holds; the
  // places that look like ID3v2 tags there are counted too.
  const std::vector<std::string> packages = RealPackagePaths(SONORIFT_REAL_PACKAGES);
  // Without packages no header would be counted and the check on their number below would fail, so
  // the test is skipped instead.
  if (packages.empty()) {
    GTEST_SKIP() << "SKIPPED: no real packages in '" SONORIFT_REAL_PACKAGES "'";
  }
  int longest = 0;
  size_t headers = 0;
  size_t tags = 0;
  for (const std::string& path : packages) {
    const std::string bytes = ReadBytes(path);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t size = static_cast<int64_t>(bytes.size());
    // Gives a pointer into bytes, valid for this pass of the loop only, or null when the range
    // asked for runs past the end of the package.
    const auto read = [&](int64_t offset, size_t count) -> const uint8_t* {
      return offset + static_cast<int64_t>(count) <= size ? data + offset : nullptr;
    };
    // The size is signed, so a package shorter than the ten bytes of a tag header gives no pass at
    // all. The comparison adds 1 for a place with a tag length and 0 otherwise.
    for (int64_t at = 0; at + 10 <= size; ++at) tags += Id3v2TagLength(data + at) > 0;
    // Every offset is tried, not only those where a frame ends, so a run of three frames counts as
    // three headers, while its length is taken from its first.
    for (int64_t at = 0; at + 4 <= size; ++at) {
      // A length of 0 means that no usable frame header stands here.
      if (MpegFrameAt(data + at).length == 0) continue;
      ++headers;
      longest = std::max(longest, FramesFrom(read, at, size, FramesThatProveAudio).frames);
    }
  }
  std::cout << packages.size() << " packages: " << headers << " places where a frame header stands, "
            << "the longest run " << longest << " frames; " << tags << " places that look like an ID3v2 tag\n";
  // With hardly any headers the longest run would stay near 0, and the next check would pass
  // without having shown anything.
  EXPECT_GT(headers, 1000u) << "too few headers to say anything";
  // The comparison is strict because a run just as long as the proof would already let package
  // data pass for audio.
  EXPECT_LT(longest, FramesThatProveAudio);
}

}  // namespace
