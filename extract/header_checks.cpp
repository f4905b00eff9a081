#include "extract/header_checks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

uint32_t U16(const uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }

uint32_t U32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The sum of the little-endian 32-bit lengths at `at` in each of count
// records of record_size bytes, from offset in the module; -1 when the
// records run past its end. At most 255 records, so the sum fits.
int64_t SumOfLengths(const ModuleBytes& module, int64_t offset, size_t count,
                     size_t record_size, size_t at) {
  const uint8_t* records = BytesAt(module, offset, count * record_size);
  if (records == nullptr) return -1;
  int64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += U32(records + i * record_size + at);
  return sum;
}

// The channels of a ProTracker-like module, by its mark: "6CHN", "12CH",
// eight for the eight-channel marks, four for the rest. Startrekker's
// "FLT8" counts four: it stores an eight-channel pattern as two patterns of
// four, numbered in the order list.
int ProTrackerChannels(const uint8_t* mark) {
  const auto is_digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (std::memcmp(mark + 1, "CHN", 3) == 0 && is_digit(mark[0])) return mark[0] - '0';
  if (std::memcmp(mark + 2, "CH", 2) == 0 && is_digit(mark[0]) && is_digit(mark[1])) {
    return (mark[0] - '0') * 10 + (mark[1] - '0');
  }
  for (const char* eight : {"CD81", "OKTA", "OCTA"}) {
    if (std::memcmp(mark, eight, 4) == 0) return 8;
  }
  return 4;
}

}  // namespace

bool IsProTrackerModule(const ModuleBytes& module) {
  // 0: the song name, 20 bytes; 20: 31 sample headers of 30 bytes, each a
  // name of 22 bytes, the length, the finetune at 24 and the volume at 25;
  // 950: the song length; 951: the restart order, which trackers fill as
  // they like; 952: the 128 orders; 1080: the mark; 1084: the patterns.
  const uint8_t* header = module.at_hand;
  for (int sample = 0; sample < 31; ++sample) {
    const uint8_t* sample_header = header + 20 + 30 * sample;
    // The finetune is -8 to 7 in the low half; trackers that store it as a
    // signed byte write -1 as 0xFF, so the high half is 0 or 0xF.
    const int finetune_high = sample_header[24] >> 4;
    if ((finetune_high != 0 && finetune_high != 0xF) || sample_header[25] > 64) return false;
  }
  const int song_length = header[950];
  if (song_length < 1 || song_length > 128) return false;
  const uint8_t* orders = header + 952;
  if (!std::all_of(orders, orders + 128, [](uint8_t order) { return order < 128; })) return false;
  const int64_t patterns = *std::max_element(orders, orders + song_length) + 1;
  const int64_t pattern_size = 64 * 4 * ProTrackerChannels(header + 1080);
  return 1084 + patterns * pattern_size <= module.size;
}

bool IsScreamTracker2Module(const ModuleBytes& module) {
  // 0: the song name, 20 bytes; 20: "!Scream!"; 28: an end-of-text byte;
  // 29: the file type; 30: the version; 32: the tempo; 33: the pattern
  // count; 34: the global volume; 48: 31 sample headers of 32 bytes; 1040:
  // 128 orders; 1168: the patterns, of 64 rows of 4 channels of 4 bytes.
  const uint8_t* header = module.at_hand;
  if (header[28] != 0x1A || header[29] != 2) return false;
  return 48 + 31 * 32 + 128 + int64_t{1024} * header[33] <= module.size;
}

bool IsFarandoleModule(const ModuleBytes& module) {
  // 0: "FAR" 0xFE; 4: the song name, 40 bytes; 44: CR LF and an
  // end-of-text byte; 47: where the patterns begin (16 bits); 49: the
  // version; 50: the editor's state; 96: the song text's length (16 bits);
  // 98: the song text. The order block follows the text: 256 orders, the
  // pattern count, the song length and the loop order, then the 256
  // patterns' sizes (16 bits each). The patterns begin after it.
  const uint8_t* header = module.at_hand;
  if (header[44] != 0x0D || header[45] != 0x0A || header[46] != 0x1A) return false;
  const int64_t order_block_at = 98 + int64_t{U16(header + 96)};
  const int64_t patterns_at = U16(header + 47);
  if (patterns_at < order_block_at + 256 + 3 + 512) return false;
  const uint8_t* sizes = BytesAt(module, order_block_at + 256 + 3, 256 * 2);
  if (sizes == nullptr) return false;
  int64_t patterns = 0;
  for (int pattern = 0; pattern < 256; ++pattern) patterns += U16(sizes + 2 * pattern);
  return patterns_at + patterns <= module.size;
}

bool IsMultiTrackerModule(const ModuleBytes& module) {
  // 0: "MTM" and the version; 4: the song name, 20 bytes; 24: the tracks
  // stored (16 bits); 26: the last pattern; 27: the last order; 28: the
  // comment's length (16 bits); 30: the sample count; 31: attributes; 32:
  // beats per track; 33: the channel count; 34: 32 pan positions; 66: the
  // sample headers, 37 bytes each with the length at 22.
  const uint8_t* header = module.at_hand;
  const int tracks = static_cast<int>(U16(header + 24));
  const int last_pattern = header[26];
  const int last_order = header[27];
  const int comment_length = static_cast<int>(U16(header + 28));
  const int samples = header[30];
  const int beats_per_track = header[32];
  const int channels = header[33];
  if (last_order > 127 || beats_per_track > 64 || channels < 1 || channels > 32) return false;
  if (!std::all_of(header + 34, header + 66, [](uint8_t pan) { return pan <= 15; })) return false;
  const int64_t sample_bytes = SumOfLengths(module, 66, static_cast<size_t>(samples), 37, 22);
  if (sample_bytes < 0) return false;
  // After the sample headers: 128 orders, the tracks of 64 rows of 3
  // bytes, 32 track numbers of 2 bytes per pattern, the comment and the
  // samples.
  const int64_t size = 66 + 37 * samples + 128 + int64_t{192} * tracks +
                       int64_t{64} * (last_pattern + 1) + comment_length + sample_bytes;
  return size <= module.size;
}

bool IsUltraTrackerModule(const ModuleBytes& module) {
  // 0: "MAS_UTrack_V00"; 14: the version, '1' to '4'; 15: the song name,
  // 32 bytes; 47: the song text's count of lines; 48: the text.
  const uint8_t* header = module.at_hand;
  const int version = header[14] - '0';
  if (version < 1 || version > 4) return false;
  // The song text, in lines of 32 bytes, then the sample count and the
  // sample headers, two bytes longer from version 4 on.
  const int64_t count_at = 48 + 32 * int64_t{header[47]};
  const uint8_t* count = BytesAt(module, count_at, 1);
  if (count == nullptr) return false;
  const int64_t orders_at = count_at + 1 + *count * (version >= 4 ? 66 : 64);
  // 256 orders, then the last channel's and the last pattern's numbers,
  // then, from version 3 on, a pan position for each channel.
  const uint8_t* counts = BytesAt(module, orders_at + 256, 2);
  if (counts == nullptr) return false;
  const int channels = counts[0] + 1;
  if (channels > 32) return false;
  return orders_at + 258 + (version >= 3 ? channels : 0) <= module.size;
}

uint32_t OggPageChecksum(const uint8_t* page, size_t size) {
  static const auto table = [] {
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

bool IsVorbisStreamStart(const ModuleBytes& module) {
  // The page header: 0: "OggS"; 4: the version, 0; 5: the flags, the
  // beginning of the stream alone; 6: the granule position; 14: the serial
  // number; 18: the page number; 22: the checksum; 26: the segment count,
  // 1; 27: the segment's length, 30. Then the identification packet: 28:
  // its type 1 and "vorbis"; 35: the Vorbis version, 0; 39: the channels,
  // at least one; 40: the sample rate; 44: three bitrates; 56: the block
  // sizes; 57: the framing bit.
  const uint8_t* page = module.at_hand;
  if (page[4] != 0 || page[5] != 2 || page[26] != 1 || page[27] != 30) return false;
  if (std::memcmp(page + 28, "\x01vorbis", 7) != 0 || U32(page + 35) != 0) return false;
  if (page[39] == 0 || U32(page + 40) == 0 || (page[57] & 1) == 0) return false;
  return OggPageChecksum(page, 58) == U32(page + 22);
}

bool IsComposer669Module(const ModuleBytes& module) {
  // 0: "if" or "JN"; 2: the song message, 108 bytes; 110: the sample
  // count; 111: the pattern count; 112: the loop order; 113: 128 orders;
  // 241: their 128 tempos; 369: their 128 breaks; 497: the sample headers,
  // 25 bytes each with the length at 13.
  const uint8_t* header = module.at_hand;
  // The two letters of the mark stand in package data by the thousand; at
  // nearly every such place, the first tempo is already over 15. So the
  // tempos come first.
  if (!std::all_of(header + 241, header + 369, [](uint8_t tempo) { return tempo <= 15; })) return false;
  const int samples = header[110];
  const int patterns = header[111];
  if (samples > 64 || patterns > 128 || header[112] >= 128) return false;
  for (int order = 0; order < 128; ++order) {
    const int pattern = header[113 + order];
    const int tempo = header[241 + order];
    const int pattern_break = header[369 + order];
    const bool names_pattern = pattern < patterns;
    if (!names_pattern && pattern != 0xFE && pattern != 0xFF) return false;
    if ((names_pattern && tempo == 0) || pattern_break >= 64) return false;
  }
  const int64_t sample_bytes = SumOfLengths(module, 497, static_cast<size_t>(samples), 25, 13);
  if (sample_bytes < 0) return false;
  // The sample headers, the patterns of 64 rows of 8 channels of 3 bytes,
  // and the samples.
  return 497 + 25 * samples + int64_t{1536} * patterns + sample_bytes <= module.size;
}

bool IsMpegAudioFrameHeader(const uint8_t* header) {
  const int version = header[1] >> 3 & 3;
  const int layer = header[1] >> 1 & 3;
  const int bitrate = header[2] >> 4;
  const int sample_rate = header[2] >> 2 & 3;
  const int emphasis = header[3] & 3;
  return header[0] == 0xFF && (header[1] & 0xE0) == 0xE0 && version != 1 && layer != 0 &&
         bitrate != 15 && sample_rate != 3 && emphasis != 2;
}

bool IsTaggedMp3(const ModuleBytes& module) {
  // 0: "ID3"; 3: the major version; 4: the revision; 5: the flags, 0x10 a
  // footer of 10 bytes after the tag; 6: the size of what follows the
  // header, in four bytes of 7 bits, high first; 10: the tag's frames.
  const uint8_t* tag = module.at_hand;
  if (tag[3] < 2 || tag[3] > 4 || tag[4] == 0xFF || (tag[5] & 0x0F) != 0) return false;
  if (!std::all_of(tag + 6, tag + 10, [](uint8_t byte) { return byte < 0x80; })) return false;
  const int64_t size = int64_t{tag[6]} << 21 | tag[7] << 14 | tag[8] << 7 | tag[9];
  const bool has_footer = (tag[5] & 0x10) != 0;
  const uint8_t* frame = BytesAt(module, 10 + size + (has_footer ? 10 : 0), 4);
  return frame != nullptr && IsMpegAudioFrameHeader(frame);
}
