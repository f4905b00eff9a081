#include "extract/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "extract/candidate_blocks.h"
#include "extract/header_checks.h"
#include "platform/failure_report.h"

namespace {

// ProTracker and the trackers that took its layout name the channel count
// in the mark after the 31 sample headers and the order list.
constexpr ModuleSignature ProTracker(std::string_view mark, int search_pair_at) {
  return {mark, 1080, search_pair_at, &ProTrackerModule, " Found ProTracker Module.", ".mod"};
}

// The marks that count channels ("6CHN", "12CH") are all searched for by
// their "CH": one pair for 32 marks.
constexpr ModuleSignature ProTrackerChannels(std::string_view mark) {
  return ProTracker(mark, static_cast<int>(mark.find("CH")));
}

// At one offset the first three are tested first: they were the first
// recognised, and a package that held one of them must still give the same
// result.
//
// Each row's search pair is chosen so that the real packages of the game
// (maps, textures, sounds, code; 113 MB of them, counted) give the fewest
// candidate places: the pairs themselves, and the others that their
// buckets take in with them (candidate_blocks.h). Rows that share a pair,
// or its bytes' halves, cost little more than one; the two-letter marks
// have no other pair.
constexpr ModuleSignature Signatures[] = {
    {"IMPM", 0, 2, nullptr, " Found Impulse Tracker Module.", ".it"},
    {"SCRM", 44, 1, nullptr, " Found Scream Tracker III Module.", ".s3m"},
    // The last four bytes of "Extended Module", the opening of the header.
    {"ule:", 12, 2, nullptr, " Found Fast Tracker Module.", ".xm"},
    ProTracker("M.K.", 0), ProTracker("M!K!", 0), ProTracker("M&K!", 0), ProTracker("FLT4", 2),
    ProTracker("FLT8", 2), ProTracker("CD81", 1), ProTracker("OKTA", 2), ProTracker("OCTA", 2),
    ProTrackerChannels("1CHN"), ProTrackerChannels("2CHN"), ProTrackerChannels("3CHN"),
    ProTrackerChannels("4CHN"), ProTrackerChannels("5CHN"), ProTrackerChannels("6CHN"),
    ProTrackerChannels("7CHN"), ProTrackerChannels("8CHN"), ProTrackerChannels("9CHN"),
    ProTrackerChannels("10CH"), ProTrackerChannels("11CH"), ProTrackerChannels("12CH"),
    ProTrackerChannels("13CH"), ProTrackerChannels("14CH"), ProTrackerChannels("15CH"),
    ProTrackerChannels("16CH"), ProTrackerChannels("17CH"), ProTrackerChannels("18CH"),
    ProTrackerChannels("19CH"), ProTrackerChannels("20CH"), ProTrackerChannels("21CH"),
    ProTrackerChannels("22CH"), ProTrackerChannels("23CH"), ProTrackerChannels("24CH"),
    ProTrackerChannels("25CH"), ProTrackerChannels("26CH"), ProTrackerChannels("27CH"),
    ProTrackerChannels("28CH"), ProTrackerChannels("29CH"), ProTrackerChannels("30CH"),
    ProTrackerChannels("31CH"), ProTrackerChannels("32CH"),
    // The tracker's name, after the 20-byte song name.
    {"!Scream!", 20, 6, &ScreamTracker2Module, " Found Scream Tracker II Module.", ".stm"},
    {"FAR\xFE", 0, 1, &FarandoleModule, " Found Farandole Composer Module.", ".far"},
    // The version byte, 1.0, is part of the tag.
    {"MTM\x10", 0, 1, &MultiTrackerModule, " Found MultiTracker Module.", ".mtm"},
    {"MAS_UTrack_V00", 0, 1, &UltraTrackerModule, " Found UltraTracker Module.", ".ult"},
    {"OggS", 0, 0, &VorbisStreamStart, " Found Ogg Vorbis Music.", ".ogg"},
    // Composer 669, and the extended form that its successor wrote.
    {"if", 0, 0, &Composer669Module, " Found Composer 669 Module.", ".669"},
    {"JN", 0, 0, &Composer669Module, " Found Composer 669 Module.", ".669"},
    {"ID3", 0, 1, &TaggedMp3, " Found MP3 Music.", ".mp3"},
};

constexpr size_t SignatureCount = std::size(Signatures);

// The candidate test looks at a pair of bytes.
constexpr size_t PairSize = 2;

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

// How far into its tag a search pair may stand.
constexpr size_t MostPairOffset = [] {
  size_t most = 0;
  for (const ModuleSignature& signature : Signatures) {
    most = std::max(most, static_cast<size_t>(signature.search_pair_at));
  }
  return most;
}();

static_assert([] {
  for (const ModuleSignature& signature : Signatures) {
    if (signature.tag_offset < 0 || signature.search_pair_at < 0 ||
        static_cast<size_t>(signature.search_pair_at) + PairSize > signature.tag.size()) {
      return false;
    }
  }
  return true;
}(), "every tag lies inside its module's header, and its search pair inside the tag");

static_assert([] {
  for (const ModuleSignature& signature : Signatures) {
    const size_t at = static_cast<size_t>(signature.search_pair_at);
    if (static_cast<uint8_t>(signature.tag[at]) >= 0x80 ||
        static_cast<uint8_t>(signature.tag[at + 1]) >= 0x80) {
      return false;
    }
  }
  return true;
}(), "every search pair is two bytes below 0x80, as the candidate search's byte tables assume");

// The scan meets tags in the order of their search pairs, and takes the
// first that matches; at one pair, the tags whose pair stands farther in
// come first. That is the order of the tags themselves: two tags that
// start at one offset would need one to begin the other, and a later tag
// whose pair comes before an earlier tag's would have to overlap it by
// more than the difference of their pairs' places, with the same bytes.
// ("12CHN" holds "12CH" and "2CHN", both searched for by the same "CH".)
static_assert([] {
  for (const ModuleSignature& earlier : Signatures) {
    for (const ModuleSignature& later : Signatures) {
      const std::string_view a = earlier.tag;
      const std::string_view b = later.tag;
      for (size_t shift = &earlier == &later ? 1 : 0; shift < a.size(); ++shift) {
        const size_t overlap = std::min(a.size() - shift, b.size());
        if (a.substr(shift, overlap) != b.substr(0, overlap)) continue;
        if (shift == 0 || static_cast<int>(shift) + later.search_pair_at < earlier.search_pair_at) {
          return false;
        }
      }
    }
  }
  return true;
}(), "the scan meets tags in the order they stand, whatever the pairs they are searched for by");

// What the scan derives from the table, when the program is compiled.
//
// The rows are kept in the order of their search pairs, and for each pair
// in the order its rows are tried: those whose pair stands farthest into
// their tag first, and in table order among them. A pair's rows are found
// through a small hash table of the pairs, whose multiplier is chosen so
// that no two pairs share a slot.
constexpr size_t PairSlots = 128;

struct ScanTables {
  CandidateTables candidates;
  uint32_t slot_multiplier;
  // For each slot: the pair in it plus one (0 for none), and its rows,
  // rows[first_row] up to rows[end_row].
  uint32_t slot_pair[PairSlots];
  uint8_t first_row[PairSlots];
  uint8_t end_row[PairSlots];
  uint8_t rows[SignatureCount];
  // For each row, in rows' order: where its pair stands in its tag, and
  // its tag's first four bytes (fewer for a shorter tag, the rest of the
  // mask 0) as a little-endian word.
  uint8_t pair_at[SignatureCount];
  uint32_t head[SignatureCount];
  uint32_t head_mask[SignatureCount];
};

constexpr size_t PairSlot(uint32_t multiplier, uint32_t pair) {
  return (pair * multiplier) >> 25;
}
static_assert(PairSlots == 1u << (32 - 25), "a slot is the product's top seven bits");

// Four bytes as a little-endian word, on any processor.
constexpr uint32_t LittleEndianWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

static_assert(SignatureCount < 256, "row numbers fit a byte");
static_assert([] {
  for (const ModuleSignature& signature : Signatures) {
    if (BytesFromTag(signature) < 4) return false;
  }
  return true;
}(), "a match reads four bytes from its tag at least: the scan compares them at once");
static_assert([] {
  for (const ModuleSignature& a : Signatures) {
    size_t sharing = 0;
    for (const ModuleSignature& b : Signatures) {
      sharing += a.tag.substr(static_cast<size_t>(a.search_pair_at), 2) ==
                 b.tag.substr(static_cast<size_t>(b.search_pair_at), 2);
    }
    if (sharing > 64) return false;
  }
  return true;
}(), "the rows of one search pair are told apart in one 64-bit word");
constexpr ScanTables Tables = [] {
  ScanTables made = {};
  made.candidates = MakeCandidateTables(Signatures);
  const auto pair_of = [](size_t row) {
    const ModuleSignature& signature = Signatures[row];
    const auto at = static_cast<size_t>(signature.search_pair_at);
    return static_cast<uint32_t>(static_cast<uint8_t>(signature.tag[at])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(signature.tag[at + 1]));
  };
  // Each row's place in the order: its pair, then its pair's place in the
  // tag from the farthest, then its own number.
  const auto key = [&pair_of](size_t row) {
    return pair_of(row) << 16 | static_cast<uint32_t>(255 - Signatures[row].search_pair_at) << 8 |
           static_cast<uint32_t>(row);
  };
  for (size_t i = 0; i < SignatureCount; ++i) made.rows[i] = static_cast<uint8_t>(i);
  for (size_t i = 1; i < SignatureCount; ++i) {
    for (size_t j = i; j > 0 && key(made.rows[j]) < key(made.rows[j - 1]); --j) {
      const uint8_t row = made.rows[j];
      made.rows[j] = made.rows[j - 1];
      made.rows[j - 1] = row;
    }
  }
  for (size_t i = 0; i < SignatureCount; ++i) {
    const ModuleSignature& signature = Signatures[made.rows[i]];
    const std::string_view tag = signature.tag;
    made.pair_at[i] = static_cast<uint8_t>(signature.search_pair_at);
    for (size_t byte = 0; byte < 4 && byte < tag.size(); ++byte) {
      made.head[i] |= static_cast<uint32_t>(static_cast<uint8_t>(tag[byte])) << (8 * byte);
      made.head_mask[i] |= uint32_t{0xFF} << (8 * byte);
    }
  }
  // The first of the odd multiples of the golden ratio's that gives each
  // pair a slot of its own.
  for (uint32_t odd = 1;; odd += 2) {
    const uint32_t multiplier = 0x9E3779B1u * odd;
    bool taken[PairSlots] = {};
    bool collides = false;
    for (size_t i = 0; i < SignatureCount && !collides; ++i) {
      if (i > 0 && pair_of(made.rows[i]) == pair_of(made.rows[i - 1])) continue;
      const size_t slot = PairSlot(multiplier, pair_of(made.rows[i]));
      collides = taken[slot];
      taken[slot] = true;
    }
    if (!collides) {
      made.slot_multiplier = multiplier;
      break;
    }
  }
  for (size_t i = 0; i < SignatureCount; ++i) {
    const uint32_t pair = pair_of(made.rows[i]);
    const size_t slot = PairSlot(made.slot_multiplier, pair);
    if (made.slot_pair[slot] == 0) {
      made.slot_pair[slot] = pair + 1;
      made.first_row[slot] = static_cast<uint8_t>(i);
    }
    made.end_row[slot] = static_cast<uint8_t>(i + 1);
  }
  return made;
}();

// Bytes of the file in memory: data[0] is at offset base, and the file,
// which may go on past data, is file_size bytes long; source reads the
// rest of it, or is nullptr when data ends where the file does.
struct Window {
  const uint8_t* data;
  size_t size;
  int64_t base;
  int64_t file_size;
  ScanSource* source;
};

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
    const bool head = (LittleEndianWord(window.data + index) & tables.head_mask[row]) == tables.head[row];
    here |= static_cast<uint64_t>(inside && head) << (row - group);
  }
  for (; here != 0; here &= here - 1) {
    const int row = group + std::countr_zero(here);
    const ModuleSignature& signature = Signatures[tables.rows[row]];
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
      const ModuleBytes module = {window.data + start, window.size - start,
                                  window.file_size - module_start, window.source, module_start};
      const size_t header_size = signature.check->header_size;
      if (module.size < static_cast<int64_t>(header_size) || module.at_hand_size < header_size ||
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
  const ScanTables& tables = Tables;
  const size_t size = window.size;
  const size_t positions = std::min(end + MostPairOffset, size >= PairSize ? size - PairSize + 1 : 0);
  size_t index = from;
  while (index + CandidateBlockSize <= positions) {
    CandidateBlock found[MostCandidateBlocks];
    const size_t count = NextCandidateBlocks(tables.candidates, window.data, index, positions, found, &index);
    for (size_t block = 0; block < count; ++block) {
      for (uint64_t candidates = found[block].candidates; candidates != 0; candidates &= candidates - 1) {
        const size_t candidate = found[block].start + static_cast<size_t>(std::countr_zero(candidates));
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

  // Rare: only a check that looks far past its tag (an ID3 tag's size, a
  // table of sample lengths) near the end of a read comes here.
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

const std::span<const ModuleSignature> ModuleSignatures = Signatures;

const uint8_t* BytesAt(const ModuleBytes& module, int64_t offset, size_t count) {
  const int64_t wanted = static_cast<int64_t>(count);
  if (offset < 0 || wanted > module.size || offset > module.size - wanted) return nullptr;
  if (static_cast<uint64_t>(offset) + count <= module.at_hand_size) return module.at_hand + offset;
  if (module.source == nullptr || count > MostBytesAtOnce) return nullptr;
  return module.source->ReadAt(module.start + offset, count);
}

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
    file_size = std::max(file_size, base + static_cast<int64_t>(filled));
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
  FileScanSource source(input);
  return FindModuleIn(source);
}
