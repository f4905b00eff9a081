/*
 * Gives tests a scratch directory, whole-file reads and writes, and synthetic module bytes. A fake
 * module is a per-kind header followed by filler, and the filler avoids the first byte of each tag
 * in ModuleSignatures, so no tag can begin inside it. The contents depend only on the arguments,
 * so a run can be repeated exactly. Failures in setup or file access are thrown as exceptions,
 * while cleanup ignores them.
 */
#include "tests/test_files.h"

#include <stdlib.h>

#include <bitset>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "extract/extract.h"

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/sonorift-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
  // name only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since writing to an unopened stream sets its error state.
  if (!file) throw std::runtime_error("can't write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("can't read " + path);
  std::ostringstream bytes;
  // An empty file sets only the failbit of bytes, so the result is still "".
  bytes << file.rdbuf();
  return bytes.str();
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status doesn't follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string Filler(size_t size, uint32_t seed) {
  static const std::bitset<256> starts_tag = [] {
    std::bitset<256> starts;
    for (const ModuleSignature& signature : ModuleSignatures) {
      starts.set(static_cast<uint8_t>(signature.tag[0]));
    }
    // Flipping the top bit must lead out of the set, so no two first bytes may differ in that bit
    // alone.
    for (int byte = 0; byte < 256; ++byte) {
      if (starts[byte] && starts[byte ^ 0x80]) throw std::logic_error("filler can't avoid a tag byte");
    }
    return starts;
  }();
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The high byte is used because the low bits of such a generator repeat after short periods.
    unsigned char value = static_cast<unsigned char>(state >> 24);
    // If 0x4D starts a tag, it becomes 0xCD.
    if (starts_tag[value]) value ^= 0x80;
    byte = static_cast<char>(value);
  }
  return bytes;
}

const ModuleKind AllModuleKinds[9] = {
    ModuleKind::ImpulseTracker, ModuleKind::ScreamTracker3, ModuleKind::FastTracker,
    ModuleKind::ProTracker,     ModuleKind::ScreamTracker2, ModuleKind::Farandole,
    ModuleKind::MultiTracker,   ModuleKind::UltraTracker,   ModuleKind::OggVorbis,
};

namespace {

std::string Padded(const std::string& text, size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  return field;
}

std::string FakeHeader(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::ImpulseTracker:
      return "IMPM";
    case ModuleKind::ScreamTracker3:
      // The tag lands at offset 28 + 2 + 14 = 44.
      return Padded("Test song", 28) + "\x1a\x10" + std::string(14, '\0') + "SCRM";
    case ModuleKind::FastTracker:
      return "Extended Module: ";
    case ModuleKind::ProTracker:
      // Name, 31 empty sample headers, a song of one order (pattern 0), and
      // the mark.
      return Padded("Test song", 20) + std::string(31 * 30, '\0') + "\x01\x7f" +
             std::string(128, '\0') + "M.K.";
    case ModuleKind::ScreamTracker2:
      return Padded("Test song", 20) + "!Scream!" + "\x1a\x02";
    case ModuleKind::Farandole:
      return "FAR\xfe" + Padded("Test song", 40) + "\r\n\x1a";
    case ModuleKind::MultiTracker:
      return "MTM\x10";
    case ModuleKind::UltraTracker:
      return "MAS_UTrack_V004";
    case ModuleKind::OggVorbis:
      // The first page: version 0, beginning of stream, one segment of 30
      // bytes holding the identification header.
      return std::string("OggS\0\x02", 6) + std::string(20, '\0') + "\x01\x1e" + "\x01vorbis";
  }
  throw std::invalid_argument("no such kind");
}

}  // namespace

size_t FakeHeaderSize(ModuleKind kind) { return FakeHeader(kind).size(); }

std::string FakeModule(ModuleKind kind, size_t size) {
  const std::string header = FakeHeader(kind);
  if (size < header.size()) throw std::invalid_argument("module too small for its header");
  // Seeding with size gives modules of different sizes different filler.
  return header + Filler(size - header.size(), static_cast<uint32_t>(size));
}
