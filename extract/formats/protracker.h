// ProTracker and the trackers that took its layout. A module of 31 samples
// is laid out as:
//    0  the song name, 20 bytes
//   20  31 sample headers of 30 bytes: the name, 22 bytes; the length in
//       words (16 bits, high byte first, as on the Amiga); the finetune
//       at 24; the volume at 25; the loop's start and length
//  950  the song length, in orders
//  951  the restart order, which trackers fill as they like
//  952  the 128 orders, each a pattern's number
// 1080  the mark, which names the channel count
// 1084  the patterns, of 64 rows of 4 bytes a channel, then the samples
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

struct ProTrackerMark {
  std::string_view mark;
  int channels;
  // The pair of the mark that the scan looks for it by.
  int search_pair_at;
};

// "1CHN" to "9CHN", then "10CH" to "32CH": the count of channels, then as
// much of "CHN" as four bytes leave room for.
inline constexpr std::array<char, 4 * 32> ChannelMarkText = [] {
  std::array<char, 4 * 32> text{};
  for (int channels = 1; channels <= 32; ++channels) {
    char* mark = text.data() + 4 * (channels - 1);
    int at = 0;
    if (channels >= 10) mark[at++] = static_cast<char>('0' + channels / 10);
    mark[at++] = static_cast<char>('0' + channels % 10);
    for (const char letter : std::string_view("CHN").substr(0, 4 - at)) mark[at++] = letter;
  }
  return text;
}();

// Every mark and the channels it names. Startrekker's "FLT8" counts four:
// it stores an eight-channel pattern as two patterns of four, numbered in
// the order list. The numbered marks are all looked for by their "CH": one
// pair for 32 marks.
inline constexpr auto ProTrackerMarks = [] {
  std::array<ProTrackerMark, 8 + 32> marks = {{{"M.K.", 4, 0},
                                               {"M!K!", 4, 0},
                                               {"M&K!", 4, 0},
                                               {"FLT4", 4, 2},
                                               {"FLT8", 4, 2},
                                               {"CD81", 8, 1},
                                               {"OKTA", 8, 2},
                                               {"OCTA", 8, 2}}};
  for (int channels = 1; channels <= 32; ++channels) {
    const std::string_view mark(ChannelMarkText.data() + 4 * (channels - 1), 4);
    marks[7 + static_cast<size_t>(channels)] = {mark, channels, static_cast<int>(mark.find("CH"))};
  }
  return marks;
}();

// The channels the mark at 1080 names; 0 for no mark of the format.
inline int ProTrackerChannels(const uint8_t* mark) {
  for (const ProTrackerMark& known : ProTrackerMarks) {
    if (std::memcmp(mark, known.mark.data(), 4) == 0) return known.channels;
  }
  return 0;
}

// Each of the 31 sample headers has a finetune byte whose high half is 0
// or 0xF and a volume of 0 to 64; the song has 1 to 128 orders, each of the
// 128 entries names a pattern below 128, and the patterns the song plays
// fit in the file after the header.
inline bool IsProTrackerModule(const ModuleBytes& module) {
  const uint8_t* header = module.at_hand;
  for (int sample = 0; sample < 31; ++sample) {
    const uint8_t* sample_header = header + 20 + 30 * sample;
    // The finetune is -8 to 7 in the low half. Most trackers leave the
    // high half 0; those that store the finetune as a signed byte write -1
    // as 0xFF, so the high half may also be 0xF.
    const int finetune_high = sample_header[24] >> 4;
    if ((finetune_high != 0 && finetune_high != 0xF) || sample_header[25] > 64) return false;
  }
  const int song_length = header[950];
  if (song_length < 1 || song_length > 128) return false;
  const uint8_t* orders = header + 952;
  if (!std::all_of(orders, orders + 128, [](uint8_t order) { return order < 128; })) return false;
  const int64_t patterns = *std::max_element(orders, orders + song_length) + 1;
  const int64_t pattern_size = 64 * 4 * ProTrackerChannels(header + 1080);
  return Holds(module, 1084 + patterns * pattern_size);
}

inline constexpr HeaderCheck ProTrackerModule = {1084, IsProTrackerModule};

inline constexpr auto ProTrackerSignatures = [] {
  std::array<ModuleSignature, ProTrackerMarks.size()> rows{};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i] = {ProTrackerMarks[i].mark, 1080, ProTrackerMarks[i].search_pair_at, &ProTrackerModule,
               " Found ProTracker Module.", ".mod"};
  }
  return rows;
}();
