#include "extract/package/uz_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/failure_report.h"

namespace {

constexpr uint32_t PlainRunsSignature = 1234;
constexpr uint32_t InnerRunsSignature = 5678;

// The most bytes a block of the block sort gives.
constexpr uint32_t MostBlockLength = 0x40000;

constexpr size_t InputBufferSize = 64 * 1024;

// A table entry: the leaf (0x100 | byte) or the node reached, the bits
// taken from 16 up, and whether the code goes on past the table.
constexpr uint32_t Leaf = 0x100;
constexpr uint32_t GoesOn = 1u << 24;

uint32_t LittleEndian32At(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::optional<UzHeader> ReadUzHeader(const uint8_t* bytes, size_t size) {
  if (size < 5) return std::nullopt;
  const uint32_t signature = LittleEndian32At(bytes);
  if (signature != PlainRunsSignature && signature != InnerRunsSignature) return std::nullopt;
  // The name's length, a compact index: sign and six bits in the first
  // byte, seven in each further one, at most five bytes.
  size_t at = 4;
  const bool negative = (bytes[at] & 0x80) != 0;
  int64_t length = bytes[at] & 0x3F;
  bool more = (bytes[at] & 0x40) != 0;
  ++at;
  for (int shift = 6; more; shift += 7) {
    if (at >= size || at >= 9) return std::nullopt;
    length |= int64_t{bytes[at] & 0x7F} << shift;
    more = (bytes[at] & 0x80) != 0;
    ++at;
  }
  if (length < 1 || length > static_cast<int64_t>(UzMostNameUnits)) return std::nullopt;
  const size_t unit = negative ? 2 : 1;
  const size_t name_size = static_cast<size_t>(length) * unit;
  if (size - at < name_size) return std::nullopt;
  const uint8_t* const last = bytes + at + name_size - unit;
  if (last[0] != 0 || (negative && last[1] != 0)) return std::nullopt;
  return UzHeader{signature, at + name_size};
}

void UzResumePoints::Note(const UzResumePoint& point) {
  if (!points_) {
    points_.reset(new (std::nothrow) UzResumePoint[MostPoints]);
    if (!points_) OUT_OF_MEMORY();
  }
  if (count_ == MostPoints) {
    spacing_ *= 2;
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
      if (points_[i].block % spacing_ == 0) points_[kept++] = points_[i];
    }
    count_ = kept;
    if (!Wants(point.block)) return;
  }
  points_[count_++] = point;
}

const UzResumePoint* UzResumePoints::Before(int64_t offset) const {
  // The first point past offset, and the one before it.
  const UzResumePoint* const first = points_.get();
  const UzResumePoint* const past = std::upper_bound(
      first, first + count_, offset, [](int64_t at, const UzResumePoint& point) { return at < point.package_offset; });
  return past == first ? nullptr : past - 1;
}

UzStream::UzStream(CompressedBytes& input, uint32_t signature)
    : input_(input), inner_runs_(signature == InnerRunsSignature) {
  in_.reset(new (std::nothrow) uint8_t[InputBufferSize]);
  table_.reset(new (std::nothrow) uint32_t[size_t{1} << TableBits]);
  links_.reset(new (std::nothrow) uint32_t[MostBlockLength + 1]);
  column_.reset(new (std::nothrow) uint8_t[MostBlockLength + 1]);
  if (!in_ || !table_ || !links_ || !column_) OUT_OF_MEMORY();
  for (int value = 0; value < 256; ++value) move_to_front_[value] = static_cast<uint8_t>(value);
}

UzStream::~UzStream() = default;

void UzStream::SetSignature(uint32_t signature) { inner_runs_ = signature == InnerRunsSignature; }

bool UzStream::Fail() {
  damaged_ = true;
  return false;
}

// Brings the bits at hand to 57 at least, or as many as the input has.
inline void UzStream::Refill() {
  while (bit_count_ <= 56) {
    if (in_at_ == in_size_) {
      if (input_ended_) return;
      in_size_ = input_.Read(in_.get(), InputBufferSize);
      in_at_ = 0;
      input_given_ += in_size_;
      if (in_size_ == 0) {
        input_ended_ = true;
        return;
      }
    }
    bits_ |= uint64_t{in_[in_at_++]} << bit_count_;
    bit_count_ += 8;
  }
}

bool UzStream::TakeBits(int count, uint32_t* value) {
  Refill();
  if (bit_count_ < count) return Fail();
  *value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1));
  bits_ = count == 64 ? 0 : bits_ >> count;
  bit_count_ -= count;
  return true;
}

// The count of codes, then the tree, in pre-order: 1 for a node, followed
// by its child for a 0 bit and then its child for a 1 bit; 0 for a leaf,
// followed by its byte.
bool UzStream::ReadTree() {
  uint32_t count = 0;
  for (int byte = 0; byte < 4; ++byte) {
    uint32_t bits;
    if (!TakeBits(8, &bits)) return false;
    count |= bits << (8 * byte);
  }
  codes_left_ = count;
  uint32_t bit;
  uint32_t value;
  if (!TakeBits(1, &bit)) return false;
  if (bit == 0) {
    if (!TakeBits(8, &value)) return false;
    tree_.root = static_cast<uint16_t>(Leaf | value);
    return true;
  }
  // The nodes whose second child is still to come, and the side each
  // waits for.
  struct Waiting {
    uint16_t node;
    uint8_t side;
  };
  Waiting stack[256];
  int depth = 0;
  tree_.nodes = 1;
  tree_.root = 0;
  stack[depth++] = {0, 0};
  while (depth > 0) {
    Waiting& top = stack[depth - 1];
    if (!TakeBits(1, &bit)) return false;
    uint16_t child;
    if (bit == 1) {
      // 256 leaves at most: 255 nodes.
      if (tree_.nodes == 255) return Fail();
      child = static_cast<uint16_t>(tree_.nodes++);
    } else {
      if (!TakeBits(8, &value)) return false;
      child = static_cast<uint16_t>(Leaf | value);
    }
    tree_.child[top.node][top.side] = child;
    if (top.side == 0) {
      top.side = 1;
    } else {
      --depth;
    }
    if (bit == 1) stack[depth++] = {child, 0};
  }
  // The table: each index's bits, lowest first, walked from the root.
  for (uint32_t index = 0; index < (uint32_t{1} << TableBits); ++index) {
    uint32_t node = tree_.root;
    int taken = 0;
    while (taken < TableBits && (node & Leaf) == 0) node = tree_.child[node][(index >> taken++) & 1];
    table_[index] = node | static_cast<uint32_t>(taken) << 16 | ((node & Leaf) == 0 ? GoesOn : 0);
  }
  return true;
}

inline bool UzStream::NextCode(uint8_t* symbol) {
  if ((tree_.root & Leaf) != 0) {
    *symbol = static_cast<uint8_t>(tree_.root);
    return true;
  }
  if (bit_count_ < TableBits) Refill();
  const uint32_t entry = table_[bits_ & ((uint64_t{1} << TableBits) - 1)];
  const int taken = static_cast<int>(entry >> 16 & 0xFF);
  if (taken > bit_count_) return Fail();
  bits_ >>= taken;
  bit_count_ -= taken;
  uint32_t node = entry & 0x1FF;
  // A long code: a bit at a time from where the table left it. The tree
  // has no cycle, so this ends within 255 bits.
  while ((node & Leaf) == 0) {
    if (bit_count_ == 0) {
      Refill();
      if (bit_count_ == 0) return Fail();
    }
    node = tree_.child[node][bits_ & 1];
    bits_ >>= 1;
    --bit_count_;
  }
  *symbol = static_cast<uint8_t>(node);
  return true;
}

// The next index of the move-to-front stage: the next code, through the
// inner run-length stage where the stream has one. *ended where the codes
// have all been taken.
inline bool UzStream::NextIndex(uint8_t* index, bool* ended) {
  *ended = false;
  for (;;) {
    if (inner_repeats_ > 0) {
      --inner_repeats_;
      *index = inner_last_;
      return true;
    }
    if (codes_left_ == 0) {
      *ended = true;
      // Five equal bytes want their count.
      return inner_run_ == 5 ? Fail() : true;
    }
    // Set by NextCode() where it succeeds; given a value for the compiler,
    // which can't tell.
    uint8_t code = 0;
    if (!NextCode(&code)) return false;
    --codes_left_;
    if (!inner_runs_) {
      *index = code;
      return true;
    }
    if (inner_run_ == 5) {
      if (code < 5) return Fail();
      inner_repeats_ = code - 5u;
      inner_run_ = 0;
      continue;
    }
    inner_run_ = inner_run_ > 0 && code == inner_last_ ? inner_run_ + 1 : 1;
    inner_last_ = code;
    *index = code;
    return true;
  }
}

inline bool UzStream::NextSortedByte(uint8_t* byte, bool* ended) {
  uint8_t index = 0;
  if (!NextIndex(&index, ended) || *ended) return false;
  const uint8_t value = move_to_front_[index];
  if (std::endian::native == std::endian::little && index < 8) {
    // Most indexes are small: the first eight places as one word, each
    // up to the index moved one place on, the value in front.
    uint64_t word;
    std::memcpy(&word, move_to_front_, 8);
    const uint64_t moved = ~uint64_t{0} >> (56 - 8 * index);
    word = (((word << 8) | value) & moved) | (word & ~moved);
    std::memcpy(move_to_front_, &word, 8);
  } else {
    std::memmove(move_to_front_ + 1, move_to_front_, index);
    move_to_front_[0] = value;
  }
  *byte = value;
  return true;
}

// The column of a block: count bytes. Restricted, so that the compiler
// keeps the decoding state in registers across the column's stores.
bool UzStream::FillColumn(uint8_t* __restrict column, uint32_t count) {
  bool ended = false;
  for (uint32_t place = 0; place < count; ++place) {
    uint8_t byte;
    if (!NextSortedByte(&byte, &ended)) return false;
    column[place] = byte;
  }
  return true;
}

// The next block of the block sort, undone into links_. *ended where the
// stream ends before it, as it may only between blocks.
bool UzStream::ReadBlock(bool* ended) {
  uint8_t header[12];
  for (size_t at = 0; at < sizeof header; ++at) {
    if (!NextSortedByte(&header[at], ended)) {
      if (damaged_) return false;
      // Cut short within a header: damaged; before it: the end.
      return at == 0 ? true : Fail();
    }
  }
  const uint32_t length = LittleEndian32At(header);
  const uint32_t first = LittleEndian32At(header + 4);
  const uint32_t last = LittleEndian32At(header + 8);
  if (length > MostBlockLength || first > length || last > length) return Fail();
  uint8_t* const column = column_.get();
  if (!FillColumn(column, length + 1)) return Fail();
  if (length == 0) {
    // Encoders cut a stage into blocks of MostBlockLength and a shorter
    // last one, so a block of no bytes can only end the stream. Anywhere
    // else it is damage: a tree of one leaf takes no bits a code, and a
    // file of a dozen bytes could otherwise state four billion codes
    // that are all blocks of no bytes, and take minutes to give nothing.
    uint8_t byte;
    if (NextSortedByte(&byte, ended) || damaged_) return Fail();
    return true;
  }
  // The places sorted by their bytes, stably, place `last` above every
  // byte: rank r came from links_[r] >> 8, whose byte is in the low bits.
  uint32_t starts[257] = {};
  for (uint32_t place = 0; place <= length; ++place) ++starts[column[place]];
  --starts[column[last]];
  ++starts[256];
  uint32_t sum = 0;
  for (uint32_t& start : starts) {
    const uint32_t count = start;
    start = sum;
    sum += count;
  }
  for (uint32_t place = 0; place <= length; ++place) {
    const uint32_t value = place == last ? 256 : column[place];
    links_[starts[value]++] = place << 8 | column[place];
  }
  walk_ = first << 8 | column[first];
  block_left_ = length;
  return true;
}

bool UzStream::Start() {
  if (!started_) {
    started_ = true;
    if (!ReadTree()) damaged_ = true;
  }
  return !damaged_;
}

// Where the stream stands, in bits from its first byte: the bits of the
// bytes taken from the input that are not yet at hand or taken.
uint64_t UzStream::BitOffset() const {
  return (input_base_ + input_given_ - (in_size_ - in_at_)) * 8 - static_cast<uint64_t>(bit_count_);
}

// At a block's start, where the final run-length stage has given all its
// repeats: all that the next blocks depend on. Noted where the points want
// this block.
void UzStream::NotePoint(int64_t package_offset) {
  if (points_ == nullptr || !points_->Wants(blocks_)) return;
  UzResumePoint point;
  point.block = blocks_;
  point.package_offset = package_offset;
  point.bit_offset = BitOffset();
  Refill();
  point.check_bits = static_cast<uint8_t>(std::min(bit_count_, 32));
  point.next_bits = static_cast<uint32_t>(bits_ & ((uint64_t{1} << point.check_bits) - 1));
  point.codes_left = codes_left_;
  point.inner_last = inner_last_;
  point.inner_run = static_cast<uint8_t>(inner_run_);
  point.inner_repeats = inner_repeats_;
  std::memcpy(point.move_to_front, move_to_front_, sizeof move_to_front_);
  point.last = last_;
  point.run = static_cast<uint8_t>(run_);
  points_->Note(point);
}

void UzStream::ResumeAt(const UzResumePoint& point) {
  in_size_ = 0;
  in_at_ = 0;
  input_ended_ = false;
  bits_ = 0;
  bit_count_ = 0;
  input_base_ = ResumeByte(point);
  input_given_ = 0;
  uint32_t dropped;
  const int within = static_cast<int>(point.bit_offset % 8);
  if (within > 0 && !TakeBits(within, &dropped)) return;
  Refill();
  const uint64_t checked = (uint64_t{1} << point.check_bits) - 1;
  if (bit_count_ < point.check_bits || (bits_ & checked) != point.next_bits) {
    Fail();
    return;
  }
  codes_left_ = point.codes_left;
  inner_last_ = point.inner_last;
  inner_run_ = point.inner_run;
  inner_repeats_ = point.inner_repeats;
  std::memcpy(move_to_front_, point.move_to_front, sizeof move_to_front_);
  block_left_ = 0;
  last_ = point.last;
  run_ = point.run;
  repeats_ = 0;
  finished_ = false;
  given_total_ = point.package_offset;
  blocks_ = point.block;
}

size_t UzStream::Read(uint8_t* buffer, size_t size) {
  const size_t given = Decode(buffer, size);
  given_total_ += static_cast<int64_t>(given);
  return given;
}

size_t UzStream::Decode(uint8_t* buffer, size_t size) {
  if (damaged_ || finished_ || !Start()) return 0;
  size_t given = 0;
  while (given < size) {
    if (repeats_ > 0) {
      const size_t count = std::min<size_t>(repeats_, size - given);
      std::memset(buffer + given, last_, count);
      given += count;
      repeats_ -= static_cast<uint32_t>(count);
      continue;
    }
    if (block_left_ == 0) {
      NotePoint(given_total_ + static_cast<int64_t>(given));
      bool ended = false;
      if (!ReadBlock(&ended)) return given;
      if (ended) {
        // Five equal bytes want their count.
        if (run_ == 5) damaged_ = true;
        finished_ = true;
        return given;
      }
      ++blocks_;
      continue;
    }
    // The block's bytes, through the final run-length stage, in locals:
    // the output's bytes may be any object's as far as the compiler knows,
    // and members would be reloaded after each.
    uint32_t walk = walk_;
    uint32_t left = block_left_;
    int run = run_;
    uint8_t last = last_;
    const uint32_t* const links = links_.get();
    while (given < size && left > 0) {
      const uint8_t byte = static_cast<uint8_t>(walk);
      walk = links[walk >> 8];
      --left;
      if (run == 5) {
        if (byte < 5) {
          damaged_ = true;
          break;
        }
        repeats_ = byte - 5u;
        run = 0;
        break;
      }
      // A run starts over at another byte; after a count, at any.
      run = byte == last ? run + 1 : 1;
      last = byte;
      buffer[given++] = byte;
    }
    walk_ = walk;
    block_left_ = left;
    run_ = run;
    last_ = last;
    if (damaged_) return given;
  }
  // A read that ends with a block is at the next one's start already: its
  // point is noted now, for a stream that reads ahead of this one.
  if (block_left_ == 0 && repeats_ == 0) NotePoint(given_total_ + static_cast<int64_t>(given));
  return given;
}
