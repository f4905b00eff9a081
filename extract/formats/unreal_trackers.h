// The three formats the game's own music is in: Impulse Tracker, Scream
// Tracker III and Fast Tracker. Their marks are taken wherever they stand,
// without a look at the header around them, as they always were: a package
// that gave a module of these once gives the same module now.
#pragma once

#include "extract/extract.h"

inline constexpr ModuleSignature UnrealTrackerSignatures[] = {
    // An Impulse Tracker module opens with its mark.
    {"IMPM", 0, 2, nullptr, " Found Impulse Tracker Module.", ".it"},
    // A Scream Tracker III module: the 28-byte song name, an end-of-text
    // byte, the file type and 14 bytes of counts and flags, then the mark.
    {"SCRM", 44, 1, nullptr, " Found Scream Tracker III Module.", ".s3m"},
    // A Fast Tracker module opens with the text "Extended Module: ", whose
    // bytes 12 to 15 are the mark.
    {"ule:", 12, 2, nullptr, " Found Fast Tracker Module.", ".xm"},
};
