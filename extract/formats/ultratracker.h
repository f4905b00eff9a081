// UltraTracker. A module is laid out as:
//    0  "MAS_UTrack_V00", the mark
//   14  the format's version, '1' to '4'
//   15  the song name, 32 bytes
//   47  the song text's count of lines
//   48  the song text, in lines of 32 bytes
// Then the sample count and the sample headers, 64 bytes each (66 from
// version 4); 256 orders; the last channel's and the last pattern's
// numbers; from version 3, a pan position for each channel; the patterns
// and the samples.
#pragma once

#include <cstdint>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// A version of '1' to '4'; at most 32 channels; the text, the sample
// headers, the orders and the pan positions fit in the file.
inline bool IsUltraTrackerModule(const ModuleBytes& module) {
  const uint8_t* header = module.at_hand;
  const int version = header[14] - '0';
  if (version < 1 || version > 4) return false;
  const int64_t count_at = 48 + 32 * int64_t{header[47]};
  const uint8_t* count = BytesAt(module, count_at, 1);
  if (count == nullptr) return false;
  const int64_t orders_at = count_at + 1 + *count * (version >= 4 ? 66 : 64);
  const uint8_t* counts = BytesAt(module, orders_at + 256, 2);
  if (counts == nullptr) return false;
  const int channels = counts[0] + 1;
  if (channels > 32) return false;
  return Holds(module, orders_at + 258 + (version >= 3 ? channels : 0));
}

inline constexpr HeaderCheck UltraTrackerModule = {48, IsUltraTrackerModule};

inline constexpr ModuleSignature UltraTrackerSignatures[] = {
    {"MAS_UTrack_V00", 0, 1, &UltraTrackerModule, " Found UltraTracker Module.", ".ult"},
};
