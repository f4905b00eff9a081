// The signature scan over any source of bytes. FindModule() runs it on the
// open package; tests and benchmarks run it on bytes of their own, cut into
// reads of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "extract/extract.h"
#include "extract/package/scan_source.h"

// Unless source is at its end to begin with, reads it until a tag is found
// or a read gives nothing; a tag split between two reads, or whose header
// check reaches into another read, is found like any other.
std::optional<ModuleMatch> FindModuleIn(ScanSource& source);

// The first tag at a position in [from, size) of data, where data[0] is at
// offset base in the file and data ends where the file does: its module
// starts at or after offset 0, its tag lies in data and so, where the
// signature has a check, does the module the check reads, which passes it.
std::optional<ModuleMatch> FindTagIn(const uint8_t* data, size_t size, int64_t base,
                                     size_t from = 0);
