// Where the scan reads from: the open package, or, for the tests and the
// benchmark, bytes of their own cut into reads of any size. Its far reads
// serve the checks that look past the bytes at hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/formats/module_bytes.h"

struct ScanSource : FarBytes {
  // What BytesLeft() gives for a source that learns its size only by
  // reading to its end: one that decodes its bytes as it goes.
  static constexpr int64_t UnknownSize = -1;
  // The bytes from the position to the end of the source: 0 when nothing
  // is left to read, UnknownSize when more than 0 but not known yet. Asked
  // once, before the first read.
  virtual int64_t BytesLeft() = 0;
  // The bytes of a source of UnknownSize from where the scan began to its
  // end, found out however the source can; asked only of such a source,
  // and only where a check needs to know where the file ends.
  virtual int64_t WholeSize() { return UnknownSize; }
  // Reads up to size bytes at the position: the count read, 0 at the end.
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
  // ReadAt() leaves the position where it was.
};
