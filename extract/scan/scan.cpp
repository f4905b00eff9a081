// The scan engine: reads the package in large reads, finds the few places
// where a tag's search pair stands with the candidate kernels, holds each
// to its pair's rule, and tries the rows of that pair where it passes, in
// the order and with the tables the compiler derived from the signature
// table. It knows no format: what a
// tag is, where its module starts and what confirms it all come from the
// table's rows.
#include "extract/scan/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "extract/derived/scan_tables.h"
#include "extract/formats/module_bytes.h"
#include "extract/package/package_source.h"
#include "extract/scan/candidate_blocks.h"
#include "platform/failure_report.h"

namespace {

// Bytes of the file in memory: data[0] is at offset base, and the file,
// which may go on past data, is file_size bytes long (UnknownSize where the
// source learns it only at its end); source reads the rest of it, or is
// nullptr when data ends where the file does.
struct Window {
  const uint8_t* data;
  size_t size;
  int64_t base;
  int64_t file_size;
  ScanSource* source;
};

// Whether the pair at data[pair] is a search pair, and the bytes around it
// and the header byte its rows bound are what its rule allows: all of it
// without a branch. A byte outside the window is not looked at here: the
// rows' own tests know what to make of it.
inline bool PairRuleAllows(const ScanTables& tables, const Window& window, size_t pair) {
  const uint32_t pair_bytes = static_cast<uint32_t>(window.data[pair]) << 8 | window.data[pair + 1];
  const size_t slot = PairSlot(tables.slot_multiplier, pair_bytes);
  const PairRule& rule = tables.rules[tables.rule[slot]];
  const auto byte_at = [&](int64_t offset, bool* inside) {
    const int64_t at = static_cast<int64_t>(pair) + offset;
    *inside = at >= 0 && at < static_cast<int64_t>(window.size);
    return window.data[*inside ? static_cast<size_t>(at) : pair];
  };
  bool allows = tables.slot_pair[slot] == pair_bytes + 1;
  for (size_t place = 0; place < AroundPlaces; ++place) {
    bool inside;
    const uint8_t byte = byte_at(AroundPair[place], &inside);
    allows &= !inside || (rule.around[place][byte / 64] >> (byte % 64) & 1) != 0;
  }
  bool inside;
  const uint8_t bounded = byte_at(rule.bound_at, &inside);
  return allows & (!inside || bounded <= rule.bound_most);
}

// The signature whose search pair starts at data[pair] and whose tag
// starts in [from, end) of the window, whose module starts in the file
// and, where it is checked, has the check's header in the window and
// passes.
std::optional<ModuleMatch> MatchAt(const ScanTables& tables, const Window& window, size_t pair,
                                   size_t from, size_t end) {
  // The rows of the pair at data[pair]: most candidates are pairs that no
  // tag has, which its slot turns away.
  const uint32_t pair_bytes = static_cast<uint32_t>(window.data[pair]) << 8 | window.data[pair + 1];
  const size_t slot = PairSlot(tables.slot_multiplier, pair_bytes);
  if (tables.slot_pair[slot] != pair_bytes + 1) return std::nullopt;
  // Every match reads four bytes from its tag at least.
  if (window.size < 4) return std::nullopt;
  const int group = tables.first_row[slot];
  const int group_end = tables.end_row[slot];
  // Which of them have their tag's first four bytes here, told without a
  // branch per row: whether a tag stands here can't be foreseen, and a
  // branch on it, guessed wrong as often as not, would cost more than the
  // test.
  uint64_t here = 0;
  for (int row = group; row < group_end; ++row) {
    const size_t pair_at = tables.pair_at[row];
    const bool inside = pair >= from + pair_at && pair < end + pair_at && pair - pair_at + 4 <= window.size;
    const size_t index = inside ? pair - pair_at : 0;
    const bool head = (LittleEndian32(window.data + index) & tables.head_mask[row]) == tables.head[row];
    here |= static_cast<uint64_t>(inside && head) << (row - group);
  }
  for (; here != 0; here &= here - 1) {
    const int row = group + std::countr_zero(here);
    const ModuleSignature& signature = *tables.signature[row];
    const std::string_view tag = signature.tag;
    const size_t index = pair - tables.pair_at[row];
    if (window.size - index < tag.size() ||
        !std::equal(tag.begin() + std::min<size_t>(tag.size(), 4), tag.end(), window.data + index + 4,
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
      continue;
    }
    const int64_t position = window.base + static_cast<int64_t>(index);
    if (position < signature.tag_offset) continue;  // Too early for its header.
    if (signature.check != nullptr) {
      const size_t tag_offset = static_cast<size_t>(signature.tag_offset);
      if (index < tag_offset) continue;  // The header starts before the window.
      const size_t start = index - tag_offset;
      const int64_t module_start = position - signature.tag_offset;
      const int64_t size = window.file_size != UnknownSize ? window.file_size - module_start : UnknownSize;
      const ModuleBytes module = {window.data + start, window.size - start, size, window.source, module_start};
      const size_t header_size = signature.check->header_size;
      if (!Holds(module, static_cast<int64_t>(header_size)) || module.at_hand_size < header_size ||
          !signature.check->passes(module)) {
        continue;
      }
    }
    return ModuleMatch{&signature, position};
  }
  return std::nullopt;
}

// The first match whose tag starts at a position in [from, end) of the
// window. Its search pair may stand up to MostPairOffset bytes further on.
std::optional<ModuleMatch> FindTagBetween(const Window& window, size_t from, size_t end) {
  const ScanTables& tables = DerivedTables;
  const size_t size = window.size;
  const size_t positions = std::min(end + MostPairOffset, size >= PairSize ? size - PairSize + 1 : 0);
  size_t index = from;
  // The kernels read the byte before where they start: the window's first
  // positions are looked at one by one.
  if (index == 0) {
    for (; index < std::min(positions, CandidateBlockSize); ++index) {
      if (auto match = MatchAt(tables, window, index, from, end)) return match;
    }
  }
  while (index + CandidateBlockSize <= positions) {
    CandidateBlock found[MostCandidateBlocks];
    const size_t count = NextCandidateBlocks(tables.candidates, window.data, index, positions, found, &index);
    for (size_t block = 0; block < count; ++block) {
      // The candidates that some pair's rule allows, told without a branch
      // on each: few are.
      uint64_t allowed = 0;
      for (uint64_t candidates = found[block].candidates; candidates != 0; candidates &= candidates - 1) {
        const int bit = std::countr_zero(candidates);
        allowed |= uint64_t{PairRuleAllows(tables, window, found[block].start + static_cast<size_t>(bit))} << bit;
      }
      for (; allowed != 0; allowed &= allowed - 1) {
        const size_t candidate = found[block].start + static_cast<size_t>(std::countr_zero(allowed));
        if (auto match = MatchAt(tables, window, candidate, from, end)) return match;
      }
    }
  }
  // Fewer than a block's worth left: each position in turn.
  for (; index < positions; ++index) {
    if (auto match = MatchAt(tables, window, index, from, end)) return match;
  }
  return std::nullopt;
}

// The open input, read through the platform; every call checked here.
struct FileScanSource : ScanSource {
  explicit FileScanSource(File file) : file(file) {}

  int64_t BytesLeft() override {
    int64_t position;
    int64_t size;
    if (!FilePosition(file, &position)) IO_FAILED();
    if (!FileSize(file, &size)) IO_FAILED();
    return position < size ? size - position : 0;
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    const int64_t count = ReadFromFile(file, buffer, size);
    if (count < 0) IO_FAILED();
    return static_cast<size_t>(count);
  }

  // Rare: only a check that looks far past its tag, farther than the bytes
  // at hand reach, comes here.
  const uint8_t* ReadAt(int64_t offset, size_t count) override {
    if (!far_bytes) {
      far_bytes.reset(new (std::nothrow) uint8_t[MostBytesAtOnce]);
      if (!far_bytes) OUT_OF_MEMORY();
    }
    int64_t resume;
    if (!FilePosition(file, &resume)) IO_FAILED();
    if (!SetFilePosition(file, offset)) IO_FAILED();
    size_t got = 0;
    while (got < count) {
      const int64_t read = ReadFromFile(file, far_bytes.get() + got, count - got);
      if (read < 0) IO_FAILED();
      if (read == 0) break;
      got += static_cast<size_t>(read);
    }
    if (!SetFilePosition(file, resume)) IO_FAILED();
    return got == count ? far_bytes.get() : nullptr;
  }

  File file;
  std::unique_ptr<uint8_t[]> far_bytes;
};

}  // namespace

std::optional<ModuleMatch> FindTagIn(const uint8_t* data, size_t size, int64_t base, size_t from) {
  const Window window = {data, size, base, base + static_cast<int64_t>(size), nullptr};
  return FindTagBetween(window, from, size);
}

std::optional<ModuleMatch> FindModuleIn(ScanSource& source) {
  // Reads go to a page-aligned area, which the system copies into fastest.
  // A position is tested once the bytes of its tag and the headers its
  // checks always read have come in; the positions not yet tested, and the
  // headers that may start before them, are carried into the lead just
  // before the next read. Checks that look farther ask the source.
  //
  // The untested positions carried are a whole number of candidate blocks,
  // so that every block the search looks at starts on a cache line: a load
  // that straddles two lines costs a quarter more time on the whole scan.
  constexpr size_t Lead = 4096;
  constexpr size_t Untested =
      (MostBytesFromTag - 1 + CandidateBlockSize - 1) / CandidateBlockSize * CandidateBlockSize;
  static_assert(MostBytesBeforeTag + Untested <= Lead, "what is carried fits the lead");
  static_assert(MostPairOffset + PairSize <= Untested + 1,
                "the search pairs of the tags a window tests lie in the window");
  const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[Lead + ScanBufferSize + Lead]);
  if (!buffer) OUT_OF_MEMORY();
  uint8_t* const read_area = buffer.get() + Lead * 2 - reinterpret_cast<uintptr_t>(buffer.get()) % Lead;
  // The file offset of the window's first byte, the bytes carried into the
  // lead, and the first position of the window not yet tested.
  int64_t base = 0;
  size_t kept = 0;
  size_t untested = 0;
  // The size is asked once, before the first read: a file whose size reads
  // as 0 is not read at all, even where reading it would never end (a
  // device such as /dev/zero). After it, a read that gives nothing ends the
  // file: a test before every read would triple the system calls of the
  // scan, which cost more than the search itself.
  int64_t file_size = source.BytesLeft();
  if (file_size == 0) return std::nullopt;
  for (;;) {
    const size_t count = source.Read(read_area, ScanBufferSize);
    if (count == 0) break;
    const uint8_t* const data = read_area - kept;
    const size_t filled = kept + count;
    // A file that grows while it is read is as long as what was read.
    if (file_size != UnknownSize) file_size = std::max(file_size, base + static_cast<int64_t>(filled));
    if (filled > Untested) {
      const size_t complete = filled - Untested;
      const Window window = {data, filled, base, file_size, &source};
      if (auto match = FindTagBetween(window, untested, complete)) return match;
      untested = std::max(untested, complete);
    }
    const size_t drop = untested > MostBytesBeforeTag ? untested - MostBytesBeforeTag : 0;
    kept = filled - drop;
    std::memmove(read_area - kept, data + drop, kept);
    base += static_cast<int64_t>(drop);
    untested -= drop;
  }
  // The file has ended: the positions left are tested with what there is,
  // and the file is as long as what was read.
  const Window window = {read_area - kept, kept, base, base + static_cast<int64_t>(kept), nullptr};
  return FindTagBetween(window, untested, kept);
}

std::optional<ModuleMatch> FindModule(File input) {
  FileScanSource file(input);
  PackageSource package(file);
  std::optional<ModuleMatch> match = FindModuleIn(package);
  if (match) {
    match->form = package.Form();
    if (match->form == PackageForm::Download) match->resume = package.ResumeFor(match->ModuleStart());
  }
  return match;
}
