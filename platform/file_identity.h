// Which file an open handle is on, as the system numbers it: the device or
// volume, and the file's number there. Two handles are on one file when
// their identities are equal, however the file was named (a link, another
// spelling, another case on Windows).
#pragma once

#include <cstdint>

struct FileIdentity {
  uint64_t volume;
  uint64_t index;

  bool operator==(const FileIdentity&) const = default;
};

// Windows hands a file's 64-bit index over in two 32-bit halves: a volume
// of many files holds files whose low halves are the same.
constexpr FileIdentity WindowsFileIdentity(uint32_t volume_serial, uint32_t index_high,
                                           uint32_t index_low) {
  return {volume_serial, uint64_t{index_high} << 32 | index_low};
}
