// MP3 behind an ID3v2 tag. MPEG audio has no mark of its own; a tag in
// front of it has:
//    0  "ID3", the mark
//    3  the major version, 2 to 4; 4 the revision
//    5  the flags: 0x10 a footer of 10 bytes after the tag
//    6  the size of what follows the header, in four bytes of 7 bits, high
//       first
//   10  the tag's frames
// The first MPEG audio frame follows the tag.
#pragma once

#include <algorithm>
#include <cstdint>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// Whether four bytes are a valid MPEG audio frame header: the 11-bit sync,
// and no reserved version, layer, bitrate, sample rate or emphasis.
inline bool IsMpegAudioFrameHeader(const uint8_t* header) {
  const int version = header[1] >> 3 & 3;
  const int layer = header[1] >> 1 & 3;
  const int bitrate = header[2] >> 4;
  const int sample_rate = header[2] >> 2 & 3;
  const int emphasis = header[3] & 3;
  return header[0] == 0xFF && (header[1] & 0xE0) == 0xE0 && version != 1 && layer != 0 &&
         bitrate != 15 && sample_rate != 3 && emphasis != 2;
}

// A tag of version 2 to 4 (revision below 0xFF, the low four flags clear,
// a size of four 7-bit bytes), and an MPEG audio frame header where the tag
// ends.
inline bool IsTaggedMp3(const ModuleBytes& module) {
  const uint8_t* tag = module.at_hand;
  if (tag[3] < 2 || tag[3] > 4 || tag[4] == 0xFF || (tag[5] & 0x0F) != 0) return false;
  if (!std::all_of(tag + 6, tag + 10, [](uint8_t byte) { return byte < 0x80; })) return false;
  const int64_t size = int64_t{tag[6]} << 21 | tag[7] << 14 | tag[8] << 7 | tag[9];
  const bool has_footer = (tag[5] & 0x10) != 0;
  const uint8_t* frame = BytesAt(module, 10 + size + (has_footer ? 10 : 0), 4);
  return frame != nullptr && IsMpegAudioFrameHeader(frame);
}

inline constexpr HeaderCheck TaggedMp3 = {10, IsTaggedMp3};

inline constexpr ModuleSignature Mp3Signatures[] = {
    {"ID3", 0, 1, &TaggedMp3, " Found MP3 Music.", ".mp3"},
};
