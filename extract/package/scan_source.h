// Where the scan reads from: the open package, or, for the tests and the
// benchmark, bytes of their own cut into reads of any size. Its far reads
// serve the checks that look past the bytes at hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/formats/module_bytes.h"

// How much the scan asks of each read: twice what cat asks. The system
// calls per byte stay few, which in package data, where the search stops
// now and then, keeps the scan near the speed of reading; the buffer stays
// small beside the processor's cache.
constexpr size_t ScanBufferSize = 256 * 1024;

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
