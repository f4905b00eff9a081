// The tests' files: scratch directories, reading and writing bytes, the
// real packages' paths, filler, and the smallest module of each kind.
#include "tests/builders/test_files.h"

#include <stdlib.h>

#include <algorithm>
#include <bitset>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "extract/derived/scan_tables.h"
#include "extract/formats/mp3.h"
#include "extract/formats/ogg_vorbis.h"
#include "extract/formats/signature_table.h"
#include "tests/builders/umx_builder.h"

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/sonorift-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("can't write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("can't read " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> RealPackagePaths(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().filename() != "SOURCES.tsv") {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Filler(size_t size, uint32_t seed) {
  // The first byte of every tag, and every byte that may begin a pair the
  // candidate search stops at.
  static const std::bitset<256> starts_tag = [] {
    std::bitset<256> starts;
    for (const ModuleSignature& signature : ModuleSignatures) {
      starts.set(static_cast<uint8_t>(signature.tag[0]));
    }
    for (int byte = 0; byte < 128; ++byte) {
      if (DerivedTables.candidates.first[byte] != 0) starts.set(static_cast<size_t>(byte));
    }
    for (int byte = 0; byte < 256; ++byte) {
      if (starts[byte] && starts[byte ^ 0x80]) throw std::logic_error("filler can't avoid a tag byte");
    }
    return starts;
  }();
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    unsigned char value = static_cast<unsigned char>(state >> 24);
    if (starts_tag[value]) value ^= 0x80;
    byte = static_cast<char>(value);
  }
  return bytes;
}

const ModuleKind AllModuleKinds[11] = {
    ModuleKind::ImpulseTracker, ModuleKind::ScreamTracker3, ModuleKind::FastTracker,
    ModuleKind::ProTracker,     ModuleKind::ScreamTracker2, ModuleKind::Farandole,
    ModuleKind::MultiTracker,   ModuleKind::UltraTracker,   ModuleKind::OggVorbis,
    ModuleKind::Composer669,    ModuleKind::TaggedMp3,
};

const char* Extension(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::ImpulseTracker: return ".it";
    case ModuleKind::ScreamTracker3: return ".s3m";
    case ModuleKind::FastTracker: return ".xm";
    case ModuleKind::ProTracker: return ".mod";
    case ModuleKind::ScreamTracker2: return ".stm";
    case ModuleKind::Farandole: return ".far";
    case ModuleKind::MultiTracker: return ".mtm";
    case ModuleKind::UltraTracker: return ".ult";
    case ModuleKind::OggVorbis: return ".ogg";
    case ModuleKind::Composer669: return ".669";
    case ModuleKind::TaggedMp3: return ".mp3";
  }
  return "";
}

std::string FormatName(ModuleKind kind) { return std::string(Extension(kind)).substr(1); }

namespace {

std::string Padded(const std::string& text, size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  return field;
}

// The smallest module of each kind: for the checked kinds, a header with
// every part its check counts, each as small as the format allows (one
// pattern where a song needs one, no samples), and the pattern data as
// filler.
std::string SmallestModule(ModuleKind kind) {
  std::string out;
  switch (kind) {
    case ModuleKind::ImpulseTracker:
      return "IMPM";
    case ModuleKind::ScreamTracker3:
      return Padded("Test song", 28) + "\x1a\x10" + std::string(14, '\0') + "SCRM";
    case ModuleKind::FastTracker:
      return "Extended Module: ";
    case ModuleKind::ProTracker:
      // Name, 31 samples of finetune 0 and volume 64, a song of one order
      // (pattern 0), the mark, and the pattern: 64 rows of 4 channels.
      out = Padded("Test song", 20);
      for (int sample = 0; sample < 31; ++sample) {
        out += std::string(24, '\0') + '\0' + '\x40' + std::string(4, '\0');
      }
      out += "\x01\x7f" + std::string(128, '\0') + "M.K.";
      return out + Filler(1024, 5);
    case ModuleKind::ScreamTracker2:
      // One pattern of 64 rows of 4 channels after the 31 sample headers
      // and 128 orders.
      out = Padded("Test song", 20) + "!Scream!" + "\x1a\x02\x02\x15\x60\x01\x40";
      out += std::string(48 - out.size(), '\0');
      out += std::string(31 * 32, '\0') + std::string(1, '\0') + std::string(127, '\x63');
      return out + Filler(1024, 5);
    case ModuleKind::Farandole:
      // The 98-byte header without a song text, then 256 orders, three
      // counts and 256 pattern sizes, all 0; the patterns (none) begin
      // after them.
      out = "FAR\xfe" + Padded("Test song", 40) + "\r\n\x1a";
      AppendU16(out, 98 + 256 + 3 + 512);
      out += '\x10';
      out += std::string(98 - out.size(), '\0');
      return out + std::string(256 + 3 + 512, '\0');
    case ModuleKind::MultiTracker:
      // No tracks, samples or comment; one pattern (its 32 track numbers).
      out = "MTM\x10" + Padded("Test song", 20);
      out += std::string(6, '\0') + '\0' + '\0' + '\x40' + '\x04';
      for (int channel = 0; channel < 32; ++channel) out += static_cast<char>(channel % 16);
      return out + std::string(128, '\0') + std::string(64, '\0');
    case ModuleKind::UltraTracker:
      // Version 4: no text, no samples, 256 orders, 4 channels, one
      // pattern, 4 pan positions.
      out = "MAS_UTrack_V004" + Padded("Test song", 32) + '\0' + '\0';
      out += '\0' + std::string(255, '\xff') + '\x03' + '\0';
      return out + "\x03\x0c\x03\x0c";
    case ModuleKind::OggVorbis: {
      // The first page: version 0, beginning of stream, granule 0, one
      // segment of 30 bytes holding the identification header (stereo,
      // 44100 Hz), and its checksum.
      out = std::string("OggS\0\x02", 6) + std::string(8, '\0');
      AppendU32(out, 0x50c0);  // Serial number.
      AppendU32(out, 0);       // Page number.
      AppendU32(out, 0);       // Checksum, filled in below.
      out += "\x01\x1e";
      out += "\x01vorbis";
      AppendU32(out, 0);
      out += '\x02';
      AppendU32(out, 44100);
      AppendU32(out, 0);
      AppendU32(out, 128000);
      AppendU32(out, 0);
      out += "\xb8\x01";
      return ResealedOggPage(out);
    }
    case ModuleKind::Composer669:
      // No samples, one pattern, played once at tempo 4, its break at row
      // 63; the unused orders end the song.
      out = "if" + Padded("Test song", 108) + '\0' + '\x01' + '\0';
      out += '\0' + std::string(127, '\xff');
      out += '\x04' + std::string(127, '\0');
      out += '\x3f' + std::string(127, '\0');
      return out + Filler(1536, 5);
    case ModuleKind::TaggedMp3:
      // An ID3v2.3 tag of 20 bytes, then as many frames as prove audio.
      out = std::string("ID3\x03\0\0\0\0\0\x14", 10) + Filler(SmallestId3TagSize - 10, 5);
      return out + MpegFrames(FramesThatProveAudio);
  }
  throw std::invalid_argument("no such kind");
}

}  // namespace

std::string MpegFrames(int count, const std::string& header, size_t length) {
  std::string frames;
  for (int frame = 0; frame < count; ++frame) {
    frames += header + Filler(length - 4, static_cast<uint32_t>(frame + 1));
  }
  return frames;
}

std::string ResealedOggPage(std::string page) {
  const uint32_t checksum = OggPageChecksum(reinterpret_cast<const uint8_t*>(page.data()), page.size());
  std::string field;
  AppendU32(field, checksum);
  return page.replace(22, 4, field);
}

size_t FakeModuleSize(ModuleKind kind) { return SmallestModule(kind).size(); }

std::string FakeModule(ModuleKind kind, size_t size) {
  const std::string smallest = SmallestModule(kind);
  if (size < smallest.size()) throw std::invalid_argument("module too small for its header");
  return smallest + Filler(size - smallest.size(), static_cast<uint32_t>(size));
}
