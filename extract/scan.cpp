#include "extract/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "extract/candidate_blocks.h"
#include "platform/failure_report.h"

namespace {

// The checks of headers whose tags alone would be found in other data now
// and then. Each is handed the header from the module's first byte, with
// its header_size bytes there to read.

// The song length at 950 is 1 to 128, and each of the 128 entries of the
// order list at 952 names a pattern below 128.
bool HasProTrackerOrders(const uint8_t* header) {
  if (header[950] < 1 || header[950] > 128) return false;
  return std::all_of(header + 952, header + 952 + 128, [](uint8_t order) { return order < 128; });
}
constexpr HeaderCheck ProTrackerOrders = {1080, HasProTrackerOrders};

// The tracker's name is followed by an end-of-text byte and the file type
// 2, a module (1 is a song without samples).
bool IsScreamTracker2Module(const uint8_t* header) { return header[28] == 0x1A && header[29] == 2; }
constexpr HeaderCheck ScreamTracker2Module = {30, IsScreamTracker2Module};

// The song name ends in CR LF and an end-of-text byte.
bool HasFarandoleNameEnd(const uint8_t* header) {
  return header[44] == 0x0D && header[45] == 0x0A && header[46] == 0x1A;
}
constexpr HeaderCheck FarandoleNameEnd = {47, HasFarandoleNameEnd};

// The format's version follows the tag: '1' to '4'.
bool HasUltraTrackerVersion(const uint8_t* header) { return header[14] >= '1' && header[14] <= '4'; }
constexpr HeaderCheck UltraTrackerVersion = {15, HasUltraTrackerVersion};

// The first page of a stream (page version 0, beginning-of-stream flag)
// whose packet is the Vorbis identification header.
bool IsVorbisStreamStart(const uint8_t* header) {
  return header[4] == 0 && header[5] == 2 && std::memcmp(header + 28, "\x01vorbis", 7) == 0;
}
constexpr HeaderCheck VorbisStreamStart = {35, IsVorbisStreamStart};

// ProTracker and the trackers that took its layout name the channel count
// in the mark after the 31 sample headers and the order list.
constexpr ModuleSignature ProTracker(std::string_view mark) {
  return {mark, 1080, &ProTrackerOrders, " Found ProTracker Module.", ".mod"};
}

// At one offset the first three are tested first: they were the first
// recognised, and a package that held one of them must still give the same
// result.
constexpr ModuleSignature Signatures[] = {
    {"IMPM", 0, nullptr, " Found Impulse Tracker Module.", ".it"},
    {"SCRM", 44, nullptr, " Found Scream Tracker III Module.", ".s3m"},
    // The last four bytes of "Extended Module", the opening of the header.
    {"ule:", 12, nullptr, " Found Fast Tracker Module.", ".xm"},
    ProTracker("M.K."), ProTracker("M!K!"), ProTracker("M&K!"), ProTracker("FLT4"),
    ProTracker("FLT8"), ProTracker("CD81"), ProTracker("OKTA"), ProTracker("OCTA"),
    ProTracker("1CHN"), ProTracker("2CHN"), ProTracker("3CHN"), ProTracker("4CHN"),
    ProTracker("5CHN"), ProTracker("6CHN"), ProTracker("7CHN"), ProTracker("8CHN"),
    ProTracker("9CHN"), ProTracker("10CH"), ProTracker("11CH"), ProTracker("12CH"),
    ProTracker("13CH"), ProTracker("14CH"), ProTracker("15CH"), ProTracker("16CH"),
    ProTracker("17CH"), ProTracker("18CH"), ProTracker("19CH"), ProTracker("20CH"),
    ProTracker("21CH"), ProTracker("22CH"), ProTracker("23CH"), ProTracker("24CH"),
    ProTracker("25CH"), ProTracker("26CH"), ProTracker("27CH"), ProTracker("28CH"),
    ProTracker("29CH"), ProTracker("30CH"), ProTracker("31CH"), ProTracker("32CH"),
    // The tracker's name, after the 20-byte song name.
    {"!Scream!", 20, &ScreamTracker2Module, " Found Scream Tracker II Module.", ".stm"},
    {"FAR\xFE", 0, &FarandoleNameEnd, " Found Farandole Composer Module.", ".far"},
    // The version byte, 1.0, is part of the tag.
    {"MTM\x10", 0, nullptr, " Found MultiTracker Module.", ".mtm"},
    {"MAS_UTrack_V00", 0, &UltraTrackerVersion, " Found UltraTracker Module.", ".ult"},
    {"OggS", 0, &VorbisStreamStart, " Found Ogg Vorbis Music.", ".ogg"},
};

constexpr size_t SignatureCount = std::size(Signatures);

// The candidate test looks at a tag's first and fourth bytes.
constexpr size_t ShortestTag = 4;

// How many bytes a match at a position reads from the start of the tag
// there: the tag, and the header after it that the check reads.
constexpr size_t BytesFromTag(const ModuleSignature& signature) {
  const size_t header_end = signature.check != nullptr ? signature.check->header_size : 0;
  const size_t tag_offset = static_cast<size_t>(signature.tag_offset);
  return std::max(signature.tag.size(), header_end > tag_offset ? header_end - tag_offset : 0);
}

constexpr size_t MostBytesFromTag = [] {
  size_t most = 0;
  for (const ModuleSignature& signature : Signatures) most = std::max(most, BytesFromTag(signature));
  return most;
}();

// How far before its tag a header may start.
constexpr size_t MostBytesBeforeTag = [] {
  size_t most = 0;
  for (const ModuleSignature& signature : Signatures) {
    most = std::max(most, static_cast<size_t>(signature.tag_offset));
  }
  return most;
}();

static_assert([] {
  for (const ModuleSignature& signature : Signatures) {
    if (signature.tag.size() < ShortestTag || signature.tag_offset < 0) return false;
  }
  return true;
}(), "every tag has four bytes or more, inside its module's header");

// What the scan derives from the table once.
struct ScanTables {
  CandidateTables candidates;
  // The rows whose tag starts with byte b, in table order, are
  // rows[row_start[b]] up to rows[row_start[b + 1]].
  uint8_t row_start[257];
  uint8_t rows[SignatureCount];
};

const ScanTables& Tables() {
  static_assert(SignatureCount < 256, "row numbers fit a byte");
  static const ScanTables tables = [] {
    ScanTables made = {};
    made.candidates = MakeCandidateTables(Signatures);
    size_t placed = 0;
    for (int byte = 0; byte < 256; ++byte) {
      made.row_start[byte] = static_cast<uint8_t>(placed);
      for (size_t row = 0; row < SignatureCount; ++row) {
        if (static_cast<uint8_t>(Signatures[row].tag[0]) == byte) {
          made.rows[placed++] = static_cast<uint8_t>(row);
        }
      }
    }
    made.row_start[256] = static_cast<uint8_t>(placed);
    return made;
  }();
  return tables;
}

// The signature whose tag starts at data[index], whose module starts in
// the file and whose header, where it is checked, lies in data and passes.
std::optional<ModuleMatch> MatchAt(const ScanTables& tables, const uint8_t* data, size_t size,
                                   size_t index, int64_t base) {
  const uint8_t first = data[index];
  for (int row = tables.row_start[first]; row < tables.row_start[first + 1]; ++row) {
    const ModuleSignature& signature = Signatures[tables.rows[row]];
    const std::string_view tag = signature.tag;
    if (size - index < tag.size() || std::memcmp(data + index, tag.data(), tag.size()) != 0) {
      continue;
    }
    const size_t tag_offset = static_cast<size_t>(signature.tag_offset);
    const int64_t position = base + static_cast<int64_t>(index);
    if (position < signature.tag_offset) continue;  // Too early for its header.
    if (signature.check != nullptr &&
        (index < tag_offset || size - (index - tag_offset) < signature.check->header_size ||
         !signature.check->passes(data + index - tag_offset))) {
      continue;
    }
    return ModuleMatch{&signature, position};
  }
  return std::nullopt;
}

// FindTagIn for the positions in [from, end) only.
std::optional<ModuleMatch> FindTagBetween(const uint8_t* data, size_t size, int64_t base,
                                          size_t from, size_t end) {
  const ScanTables& tables = Tables();
  const size_t positions = std::min(end, size >= ShortestTag ? size - ShortestTag + 1 : 0);
  size_t index = from;
  while (index < positions) {
    uint64_t candidates;
    index = NextCandidateBlock(tables.candidates, data, index, positions, &candidates);
    if (candidates == 0) {
      // Fewer than a block's worth left: each position in turn.
      for (; index < positions; ++index) {
        if (auto match = MatchAt(tables, data, size, index, base)) return match;
      }
      break;
    }
    for (; candidates != 0; candidates &= candidates - 1) {
      const size_t candidate = index + static_cast<size_t>(std::countr_zero(candidates));
      if (auto match = MatchAt(tables, data, size, candidate, base)) return match;
    }
    index += CandidateBlockSize;
  }
  return std::nullopt;
}

// The open input, read through the platform; every call checked here.
struct FileScanSource : ScanSource {
  explicit FileScanSource(File file) : file(file) {}

  bool AtEnd() override {
    int64_t position;
    int64_t size;
    if (!FilePosition(file, &position)) IO_FAILED();
    if (!FileSize(file, &size)) IO_FAILED();
    return position >= size;
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    const int64_t count = ReadFromFile(file, buffer, size);
    if (count < 0) IO_FAILED();
    return static_cast<size_t>(count);
  }

  File file;
};

}  // namespace

const std::span<const ModuleSignature> ModuleSignatures = Signatures;

std::optional<ModuleMatch> FindTagIn(const uint8_t* data, size_t size, int64_t base, size_t from) {
  return FindTagBetween(data, size, base, from, size);
}

std::optional<ModuleMatch> FindModuleIn(ScanSource& source) {
  // Reads go to a page-aligned area, which the system copies into fastest.
  // A position is tested once the bytes any match there reads have come
  // in; the positions not yet tested, and the headers that may start
  // before them, are carried into the lead just before the next read.
  constexpr size_t Lead = 4096;
  static_assert(MostBytesBeforeTag + MostBytesFromTag <= Lead, "what is carried fits the lead");
  const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[Lead + ScanBufferSize + Lead]);
  if (!buffer) OUT_OF_MEMORY();
  uint8_t* const read_area = buffer.get() + Lead * 2 - reinterpret_cast<uintptr_t>(buffer.get()) % Lead;
  // The file offset of the window's first byte, the bytes carried into the
  // lead, and the first position of the window not yet tested.
  int64_t base = 0;
  size_t kept = 0;
  size_t untested = 0;
  // The end-of-file test comes before the first read: a file whose size
  // reads as 0 is not read at all, even where reading it would never end
  // (a device such as /dev/zero). After it, a read that gives nothing ends
  // the file: a test before every read would triple the system calls of the
  // scan, which cost more than the search itself.
  if (source.AtEnd()) return std::nullopt;
  for (;;) {
    const size_t count = source.Read(read_area, ScanBufferSize);
    if (count == 0) break;
    const uint8_t* const window = read_area - kept;
    const size_t filled = kept + count;
    if (filled >= MostBytesFromTag) {
      const size_t complete = filled - MostBytesFromTag + 1;
      if (auto match = FindTagBetween(window, filled, base, untested, complete)) return match;
      untested = std::max(untested, complete);
    }
    const size_t drop = untested > MostBytesBeforeTag ? untested - MostBytesBeforeTag : 0;
    kept = filled - drop;
    std::memmove(read_area - kept, window + drop, kept);
    base += static_cast<int64_t>(drop);
    untested -= drop;
  }
  // The file has ended: the positions left are tested with what there is.
  return FindTagIn(read_area - kept, kept, base, untested);
}

std::optional<ModuleMatch> FindModule(File input) {
  FileScanSource source(input);
  return FindModuleIn(source);
}
