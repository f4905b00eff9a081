// Farandole Composer. A module is laid out as:
//    0  "FAR" and 0xFE, the mark
//    4  the song name, 40 bytes
//   44  CR, LF and an end-of-text byte
//   47  where the patterns begin, from the first byte (16 bits)
//   49  the version; 50 the editor's state, up to the song text's length
//   96  the song text's length (16 bits)
//   98  the song text
// Then the order block: 256 orders, the pattern count, the song length
// and the loop order (a byte each), and the 256 patterns' sizes (16 bits
// each). The patterns begin after it, where the header says; the samples
// follow them.
#pragma once

#include <cstdint>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// The song name ends in CR LF and an end-of-text byte; the patterns begin
// after the song text and the order block, and they fit in the file.
inline bool IsFarandoleModule(const ModuleBytes& module) {
  const uint8_t* header = module.at_hand;
  if (header[44] != 0x0D || header[45] != 0x0A || header[46] != 0x1A) return false;
  const int64_t order_block_at = 98 + int64_t{LittleEndian16(header + 96)};
  const int64_t patterns_at = LittleEndian16(header + 47);
  if (patterns_at < order_block_at + 256 + 3 + 512) return false;
  const uint8_t* sizes = BytesAt(module, order_block_at + 256 + 3, 256 * 2);
  if (sizes == nullptr) return false;
  int64_t patterns = 0;
  for (int pattern = 0; pattern < 256; ++pattern) patterns += LittleEndian16(sizes + 2 * pattern);
  return Holds(module, patterns_at + patterns);
}

inline constexpr HeaderCheck FarandoleModule = {98, IsFarandoleModule};

inline constexpr ModuleSignature FarandoleSignatures[] = {
    {"FAR\xFE", 0, 1, &FarandoleModule, " Found Farandole Composer Module.", ".far"},
};
