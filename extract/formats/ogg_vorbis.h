// Ogg Vorbis. A stream opens with a page that holds the Vorbis
// identification header alone:
//    0  "OggS", the mark
//    4  the page format's version, 0
//    5  the flags: the beginning of the stream alone, 2
//    6  the granule position; 14 the serial number; 18 the page number
//   22  the page's checksum
//   26  the segment count, 1; 27 the segment's length, 30
//   28  the identification packet: its type 1 and "vorbis"
//   35  the Vorbis version, 0; 39 the channels; 40 the sample rate
//   44  three bitrates; 56 the block sizes; 57 the framing bit
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection, starting
// at 0), over its bytes with the checksum field counted as zeros.
inline uint32_t OggPageChecksum(const uint8_t* page, size_t size) {
  static constexpr std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> made{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t remainder = byte << 24;
      for (int bit = 0; bit < 8; ++bit) {
        remainder = remainder & 0x80000000u ? remainder << 1 ^ 0x04C11DB7u : remainder << 1;
      }
      made[byte] = remainder;
    }
    return made;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];
    crc = crc << 8 ^ table[(crc >> 24) ^ byte];
  }
  return crc;
}

// The stream's first page, version 0 and the beginning of the stream,
// holds the identification header of a Vorbis stream of at least one
// channel, whole and intact under its checksum.
inline bool IsVorbisStreamStart(const ModuleBytes& module) {
  const uint8_t* page = module.at_hand;
  if (page[4] != 0 || page[5] != 2 || page[26] != 1 || page[27] != 30) return false;
  if (std::memcmp(page + 28, "\x01vorbis", 7) != 0 || LittleEndian32(page + 35) != 0) return false;
  if (page[39] == 0 || LittleEndian32(page + 40) == 0 || (page[57] & 1) == 0) return false;
  return OggPageChecksum(page, 58) == LittleEndian32(page + 22);
}

inline constexpr HeaderCheck VorbisStreamStart = {58, IsVorbisStreamStart};

inline constexpr ModuleSignature OggVorbisSignatures[] = {
    {"OggS", 0, 0, &VorbisStreamStart, " Found Ogg Vorbis Music.", ".ogg"},
};
