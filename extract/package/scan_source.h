// Where the scan reads from: the open package, or, for the tests and the
// benchmark, bytes of their own cut into reads of any size. Its far reads
// serve the checks that look past the bytes at hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/formats/module_bytes.h"

struct ScanSource : FarBytes {
  // The bytes from the position to the end of the source: 0 when nothing
  // is left to read, UnknownSize when more than 0 but known only at the
  // end (HoldsUpTo() and WholeSize() tell the checks). Asked once, before
  // the first read.
  virtual int64_t BytesLeft() = 0;
  // Reads up to size bytes at the position: the count read, 0 at the end.
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
  // ReadAt() leaves the position where it was.
};
