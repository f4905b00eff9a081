// The formats' view of a module: its bytes from the first to the end of the
// file, the readers of the numbers in them, and the check that confirms a
// tag. Every format's file reads its modules through this header alone.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes one far read hands over.
constexpr size_t MostBytesAtOnce = 65536;

// The size of a file that learns it only by reading to its end: one whose
// bytes are decoded as they are read.
constexpr int64_t UnknownSize = -1;

// Where a check's bytes past those at hand are read: the file the scan
// reads.
struct FarBytes {
  virtual ~FarBytes() = default;
  // The count bytes (at most MostBytesAtOnce) at offset from where the
  // scan began, or nullptr when the file ends before them. The bytes stay
  // valid until the next call.
  virtual const uint8_t* ReadAt(int64_t offset, size_t count) = 0;
  // For a file of UnknownSize: whether it holds at least `end` bytes from
  // where the scan began, and how many it holds, found out by reading on as
  // far as it takes. Asked of no other.
  virtual bool HoldsUpTo(int64_t end) { return end <= 0; }
  virtual int64_t WholeSize() { return UnknownSize; }
};

// A module as its header check sees it: from its first byte to the end of
// the file. The first bytes are at hand in memory; those farther on are
// read from the file when a check asks for them (BytesAt).
struct ModuleBytes {
  // at_hand[0, at_hand_size): the module's first bytes, at least the
  // check's header_size of them.
  const uint8_t* at_hand;
  size_t at_hand_size;
  // Bytes from the module's first byte to the end of the file, or
  // UnknownSize: Holds() and SizeOf() tell either way.
  int64_t size;
  // Where the bytes past those at hand are read, and the module's offset
  // there; nullptr when every byte of the module is at hand.
  FarBytes* source;
  int64_t start;
};

// Whether the module holds at least count bytes: for a file of unknown
// size, read on only as far as count.
bool Holds(const ModuleBytes& module, int64_t count);

// The bytes from the module's first to the end of the file: for a file of
// unknown size, read through to its end.
int64_t SizeOf(const ModuleBytes& module);

// The count bytes (at most MostBytesAtOnce) at offset in module, or nullptr
// when the module ends before them (or the file turns out shorter than its
// size said). Bytes read from the file stay valid until the next call.
const uint8_t* BytesAt(const ModuleBytes& module, int64_t offset, size_t count);

// A byte of a module's header that every module of a format holds at or
// below a bound: its offset from the module's first byte, and the bound.
struct ByteBound {
  size_t offset = 0;
  uint8_t most = 0xFF;
};

// A test of a module beyond its tag, for formats whose tag alone would turn
// up in arbitrary data now and then: what every intact module of the
// format has, from its header's layout.
struct HeaderCheck {
  // The fewest bytes, from the module's first byte, that every module of
  // the format has; a shorter one fails without being looked at.
  size_t header_size;
  // Whether the module is one of the format's.
  bool (*passes)(const ModuleBytes& module);
  // A rule of passes() that the scan tests first, in a step without a
  // branch, where the format's tag is short enough to stand in package
  // data by the thousand: a byte of the header (before header_size) that
  // rules out most such places. The default rules out none.
  ByteBound first_rule = {};
};

// Numbers as the trackers store them: least significant byte first.
constexpr uint32_t LittleEndian16(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

constexpr uint32_t LittleEndian32(const uint8_t* bytes) {
  return LittleEndian16(bytes) | LittleEndian16(bytes + 2) << 16;
}

// Numbers as ID3 tags and MPEG audio store them: most significant byte
// first; and an ID3 tag's sizes, four bytes of which each holds 7 bits.
constexpr uint32_t BigEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

constexpr int64_t SevenBitNumber(const uint8_t* bytes) {
  return int64_t{bytes[0]} << 21 | int64_t{bytes[1]} << 14 | int64_t{bytes[2]} << 7 | int64_t{bytes[3]};
}

// The sum of the little-endian 32-bit lengths at `at` in each of count
// records of record_size bytes, from offset in the module; -1 when the
// records run past its end. At most 255 records, so the sum fits.
int64_t SumOfLengths(const ModuleBytes& module, int64_t offset, size_t count, size_t record_size,
                     size_t at);
