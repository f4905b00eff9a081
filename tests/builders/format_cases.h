// A format's check held to its edges: a table of modules, each what the
// check accepts or a byte off, run through the whole scan.
#pragma once

#include <string>
#include <vector>

#include "tests/builders/byte_edits.h"

struct FormatCase {
  std::string name;
  std::string module;
  bool found;
  // Where the module found starts in the case's bytes: its first byte,
  // unless the case says that a later one wins.
  size_t start = 0;
};

// Each case's module after 2000 bytes of filler, ending the file, so that
// a check that counts what the module needs meets the end of the file
// exactly; scanned in reads of 1000 bytes, which make the check fetch what
// lies past them, and of the scan's own size. Found at 2000 (and the
// case's start), or not, as the case says.
void ExpectCasesAsTheySay(const std::vector<FormatCase>& cases);
