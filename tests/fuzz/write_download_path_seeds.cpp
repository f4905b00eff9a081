// Writes the seeds of the download path's fuzz target into DIR: each the
// target's eleven bytes of choices, then a package after its package tag,
// which the target puts before it. Among them the
// packages that found the faults no other test caught (a far read of
// exactly 65,536 bytes; a header longer than the first read, in a file
// shorter than the longest header), a module of each kind, and, where the
// folder is there, real packages with a module put in.
//   write_download_path_seeds DIR REAL_PACKAGES
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/builders/id3_tags.h"
#include "tests/builders/test_files.h"

namespace {

struct Choices {
  bool inner_runs = false;  // the signature 5678
  bool utf16 = false;
  bool damaged = false;
  size_t name_units = 8;
  size_t read_size = 262144;
  uint16_t cut_at = 0;
  uint16_t change_at = 0;
  uint8_t change = 0;
};

std::string Seed(const Choices& choices, const std::string& package) {
  std::string seed;
  seed += static_cast<char>((choices.inner_runs ? 1 : 0) | (choices.utf16 ? 2 : 0) | (choices.damaged ? 4 : 0));
  const size_t units = choices.name_units - 1;
  seed += static_cast<char>(units & 0xFF);
  seed += static_cast<char>(units >> 8);
  const size_t read = choices.read_size - 1;
  seed += static_cast<char>(read & 0xFF);
  seed += static_cast<char>(read >> 8 & 0xFF);
  seed += static_cast<char>(read >> 16);
  seed += static_cast<char>(choices.cut_at & 0xFF);
  seed += static_cast<char>(choices.cut_at >> 8);
  seed += static_cast<char>(choices.change_at & 0xFF);
  seed += static_cast<char>(choices.change_at >> 8);
  seed += static_cast<char>(choices.change);
  // Every package opens with the engine's package tag, which the target
  // gives it.
  return seed + package.substr(4);
}

const std::string PackageTag("\xC1\x83\x2A\x9E", 4);

// An MP3 whose tag ends within the last 64 KiB of the scan's first read,
// with more than 64 KiB of the package after it: its check reads the
// 65,536 bytes after the tag at once. The package tag, zeros up to offset
// 232,144, an ID3v2.3 tag of 129 bytes, 60 frames of 128 kbit/s (417 bytes
// each at 44.1 kHz), then 70,000 zeros.
std::string Mp3NearTheEndOfTheFirstRead() {
  std::string body = std::string("TIT2\0\0\0\x06\0\0\0Title", 16);
  body += std::string(119 - body.size(), '\0');
  std::string package = PackageTag + std::string(232144 - PackageTag.size(), '\0');
  package += Id3v2Tag(3, 0, body);
  package += MpegFrames(60, std::string("\xff\xfb\x90\x00", 4), 417);
  return package + std::string(70000, '\0');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_download_path_seeds DIR REAL_PACKAGES\n");
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  const auto write = [&](const std::string& name, const std::string& seed) {
    WriteBytes(dir + "/" + name, seed);
    ++written;
  };
  for (const bool inner_runs : {false, true}) {
    Choices choices;
    choices.inner_runs = inner_runs;
    write(std::string("mp3_far_read_") + (inner_runs ? "5678" : "1234"), Seed(choices, Mp3NearTheEndOfTheFirstRead()));
  }
  {
    // A UTF-16 name of 600 units: a header of 1,206 bytes, past the first
    // read of 997, in a file shorter than the longest header (2,055).
    Choices choices;
    choices.utf16 = true;
    choices.name_units = 600;
    choices.read_size = 997;
    write("utf16_name_past_a_short_first_read",
          Seed(choices, PackageTag + FakeModule(ModuleKind::ImpulseTracker, 400)));
  }
  for (const ModuleKind kind : AllModuleKinds) {
    Choices choices;
    choices.inner_runs = static_cast<int>(kind) % 2 == 1;
    choices.read_size = 1 + 4096 * static_cast<size_t>(kind);
    const std::string package = PackageTag + Filler(3000) + FakeModule(kind, 5000) + Filler(500, 2);
    write("kind_" + FormatName(kind), Seed(choices, package));
    choices.damaged = true;
    choices.cut_at = static_cast<uint16_t>(package.size() / 2);
    choices.change_at = 300;
    choices.change = 0x24;
    write("damaged_" + FormatName(kind), Seed(choices, package));
  }
  // Real packages with a module put in their middle.
  size_t real = 0;
  for (const std::string& path : RealPackagePaths(argv[2])) {
    if (std::filesystem::file_size(path) > 200000) continue;
    const std::string bytes = ReadBytes(path);
    if (bytes.compare(0, 4, PackageTag) != 0) continue;
    Choices choices;
    choices.inner_runs = real % 2 == 1;
    choices.read_size = 65536 + 997 * real;
    const std::string package = bytes.substr(0, bytes.size() / 2) + FakeModule(ModuleKind::ImpulseTracker, 3000) +
                                bytes.substr(bytes.size() / 2);
    write("real_" + std::filesystem::path(path).filename().string(), Seed(choices, package));
    ++real;
  }
  std::printf("%d seeds, %zu of them real packages with a module put in\n", written, real);
  return 0;
}
