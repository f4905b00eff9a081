// Files for the tests: a temporary directory of the test's own, and the
// bytes of packages and modules built by code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fresh directory, removed with everything in it when the test ends.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The full path of name inside the directory.
  std::string Path(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool FileExists(const std::string& path);

// The real Unreal packages (maps, textures, sounds, code) in folder, by
// full path, sorted; none when the folder is absent.
std::vector<std::string> RealPackagePaths(const std::string& folder);

// Deterministic bytes that hold no tag, and no place where the scan's
// candidate search stops: they never contain the first byte of a tag or of
// a pair it looks for.
std::string Filler(size_t size, uint32_t seed = 1);

enum class ModuleKind {
  ImpulseTracker,
  ScreamTracker3,
  FastTracker,
  ProTracker,
  ScreamTracker2,
  Farandole,
  MultiTracker,
  UltraTracker,
  OggVorbis,
  Composer669,
  TaggedMp3,
};

// Every kind, in that order.
extern const ModuleKind AllModuleKinds[11];

// The extension of a kind's output, with its dot.
const char* Extension(ModuleKind kind);

// The format's name in a package's name table.
std::string FormatName(ModuleKind kind);

// A module-like run of size bytes (at least FakeModuleSize(kind)) whose
// header carries the kind's tag where real modules do and, where the kind
// has a header check, passes it: the parts the check counts (patterns,
// samples, the frame after an ID3 tag) are all there. The rest is filler.
std::string FakeModule(ModuleKind kind, size_t size);

// count frames of MPEG audio of length bytes, one after another, each
// opening with header and filler after it: by default of version 1, layer
// III, 32 kbit/s, 48 kHz, mono, which makes frames of 96 bytes.
constexpr size_t MpegFrameSize = 96;
std::string MpegFrames(int count, const std::string& header = "\xff\xfb\x14\xc0",
                       size_t length = MpegFrameSize);

// The smallest MP3's tag: an ID3v2.3 tag of this many bytes, its frames
// after it.
constexpr size_t SmallestId3TagSize = 30;

// An Ogg page with its checksum made right for its bytes.
std::string ResealedOggPage(std::string page);

// The size of the smallest module FakeModule() writes for a kind. Where the
// kind has a check, every byte of it counts: the check fails on the same
// bytes cut one shorter.
size_t FakeModuleSize(ModuleKind kind);
