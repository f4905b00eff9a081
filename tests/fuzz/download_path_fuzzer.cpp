// Fuzzes the whole way a download file is read, against the package given
// plain. The input's bytes after its first eleven, after the engine's
// package tag (with which every package opens, and without which a
// download file's package is damaged), are a package, which the tests' own
// encoder stores as a download file; the first eleven choose the
// signature, the stored name (its length, in bytes or UTF-16), the size of
// the scan's reads, and a cut and a changed byte of the encoded file.
//
// Whole, the file gives exactly what the package gives plain: the same
// match (format and offset, or none) through the package source, and the
// same bytes through the copy's reader, from the scan's point before the
// module and from the stream's first byte. Damaged, the run either ends as
// damaged or gives what the package that the damaged file holds (as its
// stream gives it) gives plain: a changed byte that still decodes changes
// that package, and no checksum tells. Under the sanitizers, no read or
// write strays outside its buffer either way.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/package/download_reader.h"
#include "extract/package/package_source.h"
#include "extract/scan/scan.h"
#include "platform/failure_report.h"
#include "tests/builders/compressed_bytes.h"
#include "tests/builders/uz_encoder.h"

// A rule broken: says which, for the crash's report, and stops.
#define HOLD(rule)                                                             \
  do {                                                                         \
    if (!(rule)) {                                                             \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #rule); \
      __builtin_trap();                                                        \
    }                                                                          \
  } while (false)

namespace {

// How a run ends where the program would write its failure report.
struct RunEnded {
  bool damaged;
};

}  // namespace

// The report's functions, in place of the platform's, which end the
// process: here the run's end is caught, and the next input runs.
[[noreturn]] void FailWithIoError(int, const SourcePosition*) { throw RunEnded{false}; }
[[noreturn]] void FailOutOfMemory(const SourcePosition*) { throw RunEnded{false}; }
[[noreturn]] void FailDamagedPackage(const SourcePosition*) { throw RunEnded{true}; }

namespace {

// Bytes in memory, in reads of at most piece bytes.
struct InMemory : ScanSource {
  InMemory(const std::string& bytes, size_t piece) : bytes(bytes), piece(piece) {}

  int64_t BytesLeft() override { return static_cast<int64_t>(bytes.size() - position); }

  size_t Read(uint8_t* buffer, size_t wanted) override {
    const size_t count = std::min({wanted, piece, bytes.size() - position});
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    return count;
  }

  // A copy of exactly the bytes asked for, so that the sanitizer sees a
  // read past them.
  const uint8_t* ReadAt(int64_t offset, size_t count) override {
    HOLD(count <= MostBytesAtOnce);
    if (offset < 0 || static_cast<size_t>(offset) + count > bytes.size()) return nullptr;
    far_bytes.assign(bytes.data() + offset, bytes.data() + offset + count);
    return far_bytes.data();
  }

  const std::string& bytes;
  size_t piece;
  size_t position = 0;
  std::vector<uint8_t> far_bytes;
};

struct Outcome {
  bool damaged = false;
  std::optional<ModuleMatch> match;
  std::shared_ptr<const DownloadResume> resume;
};

// The scan of a file through the package source, as the tool scans it.
Outcome Scan(const std::string& file, size_t piece) {
  InMemory bytes(file, piece);
  PackageSource source(bytes);
  Outcome outcome;
  try {
    outcome.match = FindModuleIn(source);
    if (outcome.match && source.Form() == PackageForm::Download) {
      outcome.resume = source.ResumeFor(outcome.match->ModuleStart());
    }
  } catch (const RunEnded& ended) {
    HOLD(ended.damaged);
    outcome.damaged = true;
  }
  return outcome;
}

bool SameMatch(const std::optional<ModuleMatch>& a, const std::optional<ModuleMatch>& b) {
  return a.has_value() == b.has_value() &&
         (!a || (a->signature == b->signature && a->tag_position == b->tag_position));
}

// The package's bytes from offset on as the copy's reader gives them from
// the file, taken up at resume's point or read from the first byte;
// nothing where it ends as damaged.
std::optional<std::string> Copy(const std::string& file, int64_t offset, const DownloadResume* resume) {
  const int fd = memfd_create("download", MFD_CLOEXEC);
  HOLD(fd >= 0 && write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()) && lseek(fd, 0, SEEK_SET) == 0);
  std::optional<std::string> copied;
  try {
    DownloadReader reader;
    reader.Open(File{fd}, resume);
    HOLD(reader.Offset() <= offset);
    std::string bytes;
    std::vector<uint8_t> buffer(65535);
    for (int64_t skipped = reader.Offset(); skipped < offset;) {
      const size_t count = reader.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(65535, offset - skipped)));
      if (count == 0) break;
      skipped += static_cast<int64_t>(count);
    }
    while (const size_t count = reader.Read(buffer.data(), buffer.size())) {
      bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    copied = bytes;
  } catch (const RunEnded& ended) {
    HOLD(ended.damaged);
  }
  close(fd);
  return copied;
}

// The package a download file holds, as its stream gives it, and whether
// the stream breaks; nothing where its header doesn't read.
struct Held {
  std::string package;
  bool damaged;
};

std::optional<Held> HeldBy(const std::string& file) {
  const auto header = ReadUzHeader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  if (!header) return std::nullopt;
  CompressedBytesInMemory input(std::string_view(file).substr(header->stream_at));
  UzStream stream(input, header->signature);
  Held held;
  std::vector<uint8_t> buffer(65536);
  while (const size_t count = stream.Read(buffer.data(), buffer.size())) {
    held.package.append(reinterpret_cast<const char*>(buffer.data()), count);
    // Far more than the input's bytes could be stored as: enough to tell.
    if (held.package.size() > (64u << 20)) break;
  }
  held.damaged = stream.Damaged();
  return held;
}

// The header of a download file: the signature and a stored name of units
// units, the last a NUL, one byte each or UTF-16.
std::string Header(uint32_t signature, size_t units, bool utf16) {
  std::string header;
  for (int byte = 0; byte < 4; ++byte) header += static_cast<char>(signature >> (8 * byte));
  // The length as a compact index, negative for UTF-16.
  uint32_t length = static_cast<uint32_t>(units);
  header += static_cast<char>((utf16 ? 0x80 : 0) | (length >= 0x40 ? 0x40 : 0) | (length & 0x3F));
  for (length >>= 6; length > 0; length >>= 7) header += static_cast<char>((length >= 0x80 ? 0x80 : 0) | (length & 0x7F));
  for (size_t unit = 1; unit < units; ++unit) header += utf16 ? std::string("n\x01", 2) : std::string("n");
  return header + std::string(utf16 ? 2 : 1, '\0');
}

bool OpensWithSignature(const std::string& bytes) {
  return bytes.compare(0, 4, std::string("\xD2\x04\0\0", 4)) == 0 ||
         bytes.compare(0, 4, std::string("\x2E\x16\0\0", 4)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t Choices = 11;
  if (size < Choices) return 0;
  const uint32_t signature = (data[0] & 1) != 0 ? 5678 : 1234;
  const bool utf16 = (data[0] & 2) != 0;
  const bool damage = (data[0] & 4) != 0;
  const size_t units = 1 + (data[1] | data[2] << 8) % 1024;
  const size_t piece = 1 + (data[3] | data[4] << 8 | data[5] << 16) % (1u << 19);
  const size_t cut_at = data[6] | data[7] << 8;
  const size_t change_at = data[8] | data[9] << 8;
  const uint8_t change = data[10];
  const std::string package =
      std::string("\xC1\x83\x2A\x9E", 4) + std::string(reinterpret_cast<const char*>(data) + Choices, size - Choices);

  const Outcome plain = Scan(package, piece);
  HOLD(!plain.damaged);
  const std::string stored = UzFile(package, "Foo.umx", signature);
  const std::string file = Header(signature, units, utf16) + stored.substr(UzHeaderBytes("Foo.umx", signature).size());

  if (!damage) {
    const Outcome download = Scan(file, piece);
    HOLD(!download.damaged);
    HOLD(SameMatch(download.match, plain.match));
    if (download.match) {
      const int64_t start = download.match->ModuleStart();
      const std::string tail = package.substr(static_cast<size_t>(start));
      HOLD(Copy(file, start, download.resume.get()) == tail);
      HOLD(Copy(file, start, nullptr) == tail);
    }
    return 0;
  }

  // Cut where the input says (past the signature: a file of 4 bytes or
  // fewer is read as it stands), a byte changed where it says.
  std::string damaged = file.substr(0, 4 + cut_at % (file.size() - 3));
  if (change != 0 && !damaged.empty()) damaged[change_at % damaged.size()] ^= static_cast<char>(change);
  const Outcome run = Scan(damaged, piece);
  if (run.damaged) return 0;
  if (!OpensWithSignature(damaged)) {
    // No download file any more: read as it stands.
    HOLD(SameMatch(run.match, Scan(damaged, ScanBufferSize).match));
    return 0;
  }
  const std::optional<Held> held = HeldBy(damaged);
  HOLD(held.has_value());
  // What the stream gives up to where it breaks, given plain.
  if (OpensWithSignature(held->package)) return 0;
  const Outcome expected = Scan(held->package, piece);
  HOLD(!expected.damaged);
  HOLD(SameMatch(run.match, expected.match));
  if (!run.match) {
    // The scan read to the end: a stream that breaks before it ends the run.
    HOLD(!held->damaged);
    return 0;
  }
  const int64_t start = run.match->ModuleStart();
  const std::optional<std::string> copied = Copy(damaged, start, run.resume.get());
  // Whole, the copy gives the package's tail; where the stream breaks,
  // what it gave is no more than what was there.
  HOLD(held->damaged || copied == held->package.substr(static_cast<size_t>(start)));
  HOLD(!held->damaged || !copied);
  return 0;
}
