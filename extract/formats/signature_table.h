// The signature table: every format's rows, assembled in the order the scan
// tests them at one offset. Adding a format is adding its file to this
// folder and its rows here; the scan, which reads the table, never changes.
#pragma once

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "extract/extract.h"
#include "extract/formats/composer669.h"
#include "extract/formats/farandole.h"
#include "extract/formats/mp3.h"
#include "extract/formats/multitracker.h"
#include "extract/formats/ogg_vorbis.h"
#include "extract/formats/protracker.h"
#include "extract/formats/scream_tracker2.h"
#include "extract/formats/ultratracker.h"
#include "extract/formats/unreal_trackers.h"

// The rows of each format, one after another.
template <typename... Rows>
constexpr auto JoinedRows(const Rows&... rows) {
  std::array<ModuleSignature, ((sizeof(Rows) / sizeof(ModuleSignature)) + ...)> joined{};
  size_t next = 0;
  ((next = std::copy(std::begin(rows), std::end(rows), joined.begin() + next) - joined.begin()), ...);
  return joined;
}

// The game's own three formats come first: they were the first recognised,
// and a package that held one of them must still give the same result.
//
// Each row's search pair is chosen so that the real packages of the game
// (maps, textures, sounds, code; 113 MB of them, counted) give the fewest
// candidate places: the pairs themselves, and the others that the
// candidate search's buckets take in with them. Rows that share a pair, or
// its bytes' halves, cost little more than one; the two-letter marks have
// no other pair.
inline constexpr auto ModuleSignatureTable =
    JoinedRows(UnrealTrackerSignatures, ProTrackerSignatures, ScreamTracker2Signatures,
               FarandoleSignatures, MultiTrackerSignatures, UltraTrackerSignatures,
               OggVorbisSignatures, Composer669Signatures, Mp3Signatures);

// The table as the tests and the documents' checks walk it.
inline constexpr std::span<const ModuleSignature> ModuleSignatures = ModuleSignatureTable;
