// MP3 behind ID3v2 tags. MPEG audio has no mark of its own: what marks it
// in a package is the tag in front of it, or the chain of tags that
// taggers leave one after another. A tag is laid out as:
//    0  "ID3", the mark
//    3  the major version, 2 to 4; 4 the revision
//    5  the flags: 0x80 unsynchronisation; 0x40 an extended header (in 2.2,
//       compression); 0x20 experimental (from 2.3); 0x10 a footer (2.4);
//       the version defines no other
//    6  the size of the tag's body: the extended header, the frames and the
//       padding, as stored (so after unsynchronisation), in four bytes of 7
//       bits, high first
//   10  the body: the extended header first where there is one, then the
//       frames, each opening with its identifier (four capitals or
//       digits; three in 2.2), then padding, zeros
// and, in 2.4, a footer of 10 bytes where the flags say so. The extended
// header opens with its size: in 2.3 a 32-bit number, high first, that
// leaves out its own four bytes (6, or 10 with a checksum); in 2.4 four
// bytes of 7 bits that count the whole extended header (6 at least), then
// the count of its flag bytes, 1.
//
// MPEG audio is a run of frames, each opening with a 4-byte header: 11
// bits of sync, all set; the version (2 bits: 2.5, reserved, 2, 1); the
// layer (2 bits: reserved, III, II, I); a bit clear when a checksum
// follows; the bitrate's index (4 bits); the sample rate's (2 bits); a bit
// of padding; then the private bit, the channel mode and its extension,
// copyright, original and emphasis (2 bits). The frame's length follows
// from them, and the next frame starts where it ends. A Xing, Info or
// VBRI frame that opens a stream is a frame like the others.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// A stream's first frame may come this far after its tags. Taggers and
// converters leave bytes between them that a player skips: zeros where a
// longer old tag stood (several KB), the tail of a picture that the tag's
// size left out (pictures run to tens of KB), a frame cut in half, another
// container's leftovers. Half of what one far read holds, so that a run of
// frames that starts in the window most often ends in the same read.
constexpr int64_t FirstFrameWindow = 32 * 1024;
static_assert(2 * FirstFrameWindow <= static_cast<int64_t>(MostBytesAtOnce));

// What proves audio is set by what package data holds by chance. In the
// game's 177 real packages (maps, textures, sounds, code: 113 MB), frame
// headers follow one another, each where the frame before it ends, in runs
// of up to 19 frames of layer I (textures' palettes) and of up to 2 frames
// of layer II or of layer III; and no place there looks like an ID3v2
// tag's header. So:
//  - 32 frames in a row prove audio, whatever the layer and the tags;
constexpr int FramesThatProveAudio = 32;
//  - behind tags whose bodies open as taggers write them (with a frame or
//    with padding: see OpensWithFrameOrPadding), 3 frames of layer II or
//    III do, one more than chance gives, however the run ends: inside a
//    package a short sound has the package's tables after it, and a cut
//    file what is left of a frame;
constexpr int FramesThatProveTaggedAudio = 3;
//  - and 2 frames or more of any layer do when they end where the file
//    ends, or at an ID3v1 tag (128 bytes, "TAG" first), at an APE tag (its
//    header, "APETAGEX") or at a Lyrics3 tag ("LYRICSBEGIN"), as a short
//    sound's frames do.
constexpr int FewestFramesOfAShortSound = 2;

// A frame's length, layer, and what its stream keeps from frame to frame
// (the version, the layer and the sample rate).
struct MpegFrame {
  // 0 when the four bytes are not a frame's header, or are one of a
  // free-format stream, whose frames' length no header gives.
  int64_t length;
  int stream;
  // 1 to 3.
  int layer;
};

inline MpegFrame MpegFrameAt(const uint8_t* header) {
  // Bitrates in kbit/s by the bitrate's index: for version 1 layers I, II
  // and III, then for versions 2 and 2.5 layer I, then II and III.
  static constexpr int Bitrates[4][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
  };
  static constexpr int LowerBitrates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  // Sample rates by the version's bits (2.5, reserved, 2, 1) and the index.
  static constexpr int SampleRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const int version = header[1] >> 3 & 3;
  const int layer = 4 - (header[1] >> 1 & 3);  // 1 to 3; 4 for the reserved one.
  const int bitrate_index = header[2] >> 4;
  const int rate_index = header[2] >> 2 & 3;
  const int padding = header[2] >> 1 & 1;
  const int emphasis = header[3] & 3;
  if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0 || version == 1 || layer == 4 ||
      bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 || emphasis == 2) {
    return {0, 0, 0};
  }
  const bool version_1 = version == 3;
  const int64_t bitrate =
      1000 * int64_t{version_1 ? Bitrates[layer - 1][bitrate_index]
                               : layer == 1 ? Bitrates[3][bitrate_index] : LowerBitrates[bitrate_index]};
  const int64_t rate = SampleRates[version][rate_index];
  // Layer I counts in slots of four bytes; a layer III frame of versions 2
  // and 2.5 holds half the samples of one of version 1.
  const int64_t length = layer == 1                    ? (12 * bitrate / rate + padding) * 4
                         : layer == 3 && !version_1 ? 72 * bitrate / rate + padding
                                                      : 144 * bitrate / rate + padding;
  return {length, version << 4 | layer << 2 | rate_index, layer};
}

// The frames that follow one another from start, up to most: each header
// where the frame before it ends, all of one stream, each frame whole. A
// frame that the file's end cuts ends the run before it. read(offset,
// count) gives the count bytes at offset, or nullptr past the end;
// reaches(end) tells whether the file holds its bytes up to end. Where the
// file is decoded as it is read, asking how far it reaches decodes no
// farther than that, where its size would decode all of it.
struct FrameRun {
  int frames;
  int64_t end;
  // Of the run's frames; 0 when there are none.
  int layer;
};

template <typename Read, typename Reaches>
FrameRun FramesFrom(Read&& read, Reaches&& reaches, int64_t start, int most) {
  FrameRun run = {0, start, 0};
  int stream = -1;
  while (run.frames < most) {
    const uint8_t* header = read(run.end, 4);
    if (header == nullptr) break;
    const MpegFrame frame = MpegFrameAt(header);
    if (frame.length == 0 || (stream >= 0 && frame.stream != stream) || !reaches(run.end + frame.length)) break;
    stream = frame.stream;
    run.layer = frame.layer;
    run.end += frame.length;
    ++run.frames;
  }
  return run;
}

// Whether MPEG audio starts at start, by the rules above; as_taggers_write
// tells whether the tags before it open their bodies as taggers write
// them.
template <typename Read, typename Reaches>
bool AudioStartsAt(Read&& read, Reaches&& reaches, int64_t start, bool as_taggers_write) {
  const FrameRun run = FramesFrom(read, reaches, start, FramesThatProveAudio);
  if (run.frames == FramesThatProveAudio) return true;
  if (as_taggers_write && run.layer != 1 && run.frames >= FramesThatProveTaggedAudio) return true;
  if (run.frames < FewestFramesOfAShortSound) return false;
  // Where the file ends: its frames are whole, so it reaches their end.
  if (!reaches(run.end + 1)) return true;
  const uint8_t* after = read(run.end, 3);
  if (after != nullptr && std::memcmp(after, "TAG", 3) == 0 && reaches(run.end + 128)) return true;
  after = read(run.end, 8);
  if (after != nullptr && std::memcmp(after, "APETAGEX", 8) == 0) return true;
  after = read(run.end, 11);
  return after != nullptr && std::memcmp(after, "LYRICSBEGIN", 11) == 0;
}

// The length of the tag whose header is the ten bytes at header (its
// header, body and footer), or 0 when they are not a tag's header.
inline int64_t Id3v2TagLength(const uint8_t* header) {
  // The flags each version defines.
  static constexpr uint8_t DefinedFlags[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  const int version = header[3];
  if (std::memcmp(header, "ID3", 3) != 0 || version < 2 || version > 4 || header[4] == 0xFF ||
      (header[5] & ~DefinedFlags[version]) != 0 ||
      !std::all_of(header + 6, header + 10, [](uint8_t byte) { return byte < 0x80; })) {
    return 0;
  }
  return 10 + SevenBitNumber(header + 6) + ((header[5] & 0x10) != 0 ? 10 : 0);
}

// Whether the six bytes at extended open an extended header of version
// that fits in a tag body of body bytes.
inline bool IsId3v2ExtendedHeader(const uint8_t* extended, int version, int64_t body) {
  if (version == 3) {
    const int64_t size = BigEndian32(extended);
    return (size == 6 || size == 10) && 4 + size <= body;
  }
  return std::all_of(extended, extended + 4, [](uint8_t byte) { return byte < 0x80; }) &&
         SevenBitNumber(extended) >= 6 && SevenBitNumber(extended) <= body && extended[4] == 1;
}

// The bytes of an extended header that IsId3v2ExtendedHeader() took: the
// frames start after them.
inline int64_t Id3v2ExtendedHeaderLength(const uint8_t* extended, int version) {
  return version == 3 ? 4 + int64_t{BigEndian32(extended)} : SevenBitNumber(extended);
}

// Whether the count bytes (1 to 4) at first, where a tag of version has its
// first frame, are what taggers write there: a frame, whose identifier is
// four capitals or digits (three in 2.2), or padding, a zero byte.
inline bool OpensWithFrameOrPadding(const uint8_t* first, size_t count, int version) {
  const size_t identifier = version == 2 ? 3 : 4;
  if (count >= 1 && first[0] == 0) return true;
  return count >= identifier && std::all_of(first, first + identifier, [](uint8_t byte) {
           return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
         });
}

// Whether the tags from the module's first byte, one or more, one after
// another, are followed by MPEG audio within FirstFrameWindow bytes.
inline bool IsTaggedMp3(const ModuleBytes& module) {
  // Each tag is looked at in the bytes read where it starts: the first at
  // hand, a later one with the bytes after the tag before it, where the
  // audio may start instead. A far read may put other bytes in their
  // place, so the tag's fields are taken from them first, and they are not
  // looked at again until read anew.
  int64_t at = 0;
  const uint8_t* bytes = module.at_hand;
  size_t count = module.at_hand_size;
  bool as_taggers_write = true;
  for (bool last = false; !last;) {
    const int64_t length = count >= 10 ? Id3v2TagLength(bytes) : 0;
    if (length == 0 || !Holds(module, at + length)) break;
    const int version = bytes[3];
    const uint8_t flags = bytes[5];
    const int64_t body_end = 10 + SevenBitNumber(bytes + 6);
    const auto tag_bytes = [&](int64_t offset, size_t wanted) {
      return offset + static_cast<int64_t>(wanted) <= static_cast<int64_t>(count)
                 ? bytes + offset
                 : BytesAt(module, at + offset, wanted);
    };
    int64_t first_frame = 10;
    if (version >= 3 && (flags & 0x40) != 0) {
      const uint8_t* extended = tag_bytes(10, 6);
      if (extended != nullptr && IsId3v2ExtendedHeader(extended, version, body_end - 10)) {
        first_frame += Id3v2ExtendedHeaderLength(extended, version);
      } else {
        // A tagger set the flag and wrote the frames where the extended
        // header would be: players read past the tag by its size, and so
        // does the check, where the audio follows this tag.
        last = true;
      }
    }
    const size_t opening = static_cast<size_t>(std::clamp<int64_t>(body_end - first_frame, 0, 4));
    const uint8_t* first = opening > 0 ? tag_bytes(first_frame, opening) : nullptr;
    as_taggers_write = as_taggers_write && first != nullptr && OpensWithFrameOrPadding(first, opening, version);
    at += length;
    count = Holds(module, at + static_cast<int64_t>(MostBytesAtOnce)) ? MostBytesAtOnce
                                                                      : static_cast<size_t>(SizeOf(module) - at);
    bytes = BytesAt(module, at, count);
    if (bytes == nullptr) return false;
  }
  if (at == 0) return false;

  // The audio, in the bytes read after the tags while its frames stay in
  // them, and read on where they don't; the bytes after the tags are read
  // again for the next start.
  bool read_on = false;
  const auto reaches = [&](int64_t end) { return Holds(module, at + end); };
  const auto read = [&](int64_t offset, size_t wanted) -> const uint8_t* {
    const int64_t end = offset + static_cast<int64_t>(wanted);
    if (!read_on && end <= static_cast<int64_t>(count)) return bytes + offset;
    if (!reaches(end)) return nullptr;
    read_on = true;
    return BytesAt(module, at + offset, wanted);
  };
  for (int64_t start = 0; start < FirstFrameWindow && start + 4 <= static_cast<int64_t>(count); ++start) {
    if (read_on) {
      bytes = BytesAt(module, at, count);
      if (bytes == nullptr) return false;
      read_on = false;
    }
    if (bytes[start] == 0xFF && (bytes[start + 1] & 0xE0) == 0xE0 &&
        AudioStartsAt(read, reaches, start, as_taggers_write)) {
      return true;
    }
  }
  return false;
}

inline constexpr HeaderCheck TaggedMp3 = {10, IsTaggedMp3};

inline constexpr ModuleSignature Mp3Signatures[] = {
    {"ID3", 0, 1, &TaggedMp3, " Found MP3 Music.", ".mp3"},
};
