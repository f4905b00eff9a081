// A server's download file (Foo.umx.uz), decoded as a stream: the package
// it holds comes out block by block as it is read, in bounded memory
// (about 1.3 MiB a stream), whatever its size.
//
// The file: a signature (1234, or 5678 where the stream has a second
// run-length stage), the stored name, then the stream. Decoding runs, from
// the file's bytes out: Huffman codes, (for 5678) a run-length stage, a
// move-to-front stage, a block sort undone block by block, and a final
// run-length stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// Where a stream's compressed bytes come from, in order.
struct CompressedBytes {
  virtual ~CompressedBytes() = default;
  // Up to size bytes: the count read, 0 at the end.
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
};

// The header of a download file: its signature and where its stream
// starts.
struct UzHeader {
  uint32_t signature;
  size_t stream_at;
};

// The most bytes a header takes: the signature, a name's length and a name
// of UzMostNameUnits UTF-16 units.
constexpr size_t UzMostNameUnits = 1024;
constexpr size_t UzMostHeaderSize = 4 + 5 + 2 * UzMostNameUnits;

// Whether bytes, a file's first size bytes, open as a download file: the
// signature 1234 or 5678, and a stored name of 1 to UzMostNameUnits units
// whose last is a NUL, whole. Gives its header where they do.
std::optional<UzHeader> ReadUzHeader(const uint8_t* bytes, size_t size);

// The code tree of a stream's Huffman stage, which it reads first and
// decodes every code by: node n's children child[n][0] and [1]; a leaf is
// 0x100 | its byte.
struct UzCodeTree {
  uint16_t child[256][2] = {};
  uint16_t root = 0;
  int nodes = 0;

  bool operator==(const UzCodeTree&) const = default;
};

// Where a stream can be taken up again: the start of a block of the block
// sort, with what the stages around it carry from block to block. Noted by
// a stream as it passes, so that another stream of the same file decodes
// from there rather than from the first byte.
struct UzResumePoint {
  // The block that starts here, counted from 0, and the package's bytes
  // before it.
  uint32_t block;
  int64_t package_offset;
  // Where the stream stands in its compressed bytes, in bits from the
  // stream's first byte, and the bits that come next there (check_bits of
  // them, up to 32): a stream taken up where they differ is damaged.
  uint64_t bit_offset;
  uint32_t next_bits;
  uint8_t check_bits;
  // The Huffman stage's codes left; the inner run-length stage's (5678)
  // last index, how many in a row and the repeats still to give; the
  // move-to-front list; the final run-length stage's last byte and how
  // many in a row (its repeats are all given by a block's start).
  uint32_t codes_left;
  uint8_t inner_last;
  uint8_t inner_run;
  uint32_t inner_repeats;
  uint8_t move_to_front[256];
  uint8_t last;
  uint8_t run;
};

// The points a run's streams note, in order, at most MostPoints of them
// (about 150 KiB): where a stream has more blocks, every other one is
// dropped and only every other block's start noted from then on, so that
// the points stay spread over the whole stream.
class UzResumePoints {
 public:
  static constexpr size_t MostPoints = 512;

  // Whether a point at the start of block would be kept: one past the
  // last noted, on the points' spacing.
  bool Wants(uint32_t block) const {
    return block % spacing_ == 0 && (count_ == 0 || block > points_[count_ - 1].block);
  }
  // Notes point, where Wants() its block. Fails with OUT_OF_MEMORY where
  // the points' room can't be had.
  void Note(const UzResumePoint& point);
  // The last point at or before offset in the package, or nullptr.
  const UzResumePoint* Before(int64_t offset) const;
  // The points noted, in order.
  std::span<const UzResumePoint> All() const { return {points_.get(), count_}; }

 private:
  std::unique_ptr<UzResumePoint[]> points_;
  size_t count_ = 0;
  uint32_t spacing_ = 1;
};

class UzStream {
 public:
  // A stream whose compressed bytes, from the first of the stream (after
  // the header), input gives; signature is the file's. Fails with
  // OUT_OF_MEMORY where its buffers can't be had.
  UzStream(CompressedBytes& input, uint32_t signature);
  ~UzStream();
  // The signature, where it is known only after the buffers are taken:
  // before the first read.
  void SetSignature(uint32_t signature);
  UzStream(const UzStream&) = delete;
  UzStream& operator=(const UzStream&) = delete;

  // Reads the code tree, where it has not been read (the first Read()
  // does): false where the stream is damaged.
  bool Start();
  // The code tree, once started.
  const UzCodeTree& Tree() const { return tree_; }
  // Notes a point in points at the start of each block from here on.
  void NoteResumePoints(UzResumePoints* points) { points_ = points; }
  // Takes the stream up at point, a point of this stream's file, once
  // started, with input now giving the compressed bytes from the point's
  // byte on (ResumeByte()). From there it gives exactly the bytes, and the
  // same damage, that it gives decoded from its first byte; where the bits
  // at the point are not those noted, it is damaged.
  void ResumeAt(const UzResumePoint& point);
  static uint64_t ResumeByte(const UzResumePoint& point) { return point.bit_offset / 8; }
  // The package's bytes given so far, those before a point taken up among
  // them.
  int64_t Offset() const { return given_total_; }

  // Up to size decoded bytes: the count given, 0 at the end of the package
  // or where the stream turns out damaged (Damaged() tells which). Never
  // reads or writes outside its buffers, whatever the input.
  size_t Read(uint8_t* buffer, size_t size);

  // Whether the stream broke a rule of the format: cut short, a code tree
  // that is no tree, a block's index or length out of range, a block of
  // no bytes before the stream's end, a run past the stream's end. Once
  // damaged, it gives nothing more.
  bool Damaged() const { return damaged_; }

 private:
  bool Fail();
  size_t Decode(uint8_t* buffer, size_t size);
  void NotePoint(int64_t package_offset);
  uint64_t BitOffset() const;
  void Refill();
  bool TakeBits(int count, uint32_t* value);
  bool ReadTree();
  bool NextCode(uint8_t* symbol);
  bool NextIndex(uint8_t* index, bool* ended);
  bool NextSortedByte(uint8_t* byte, bool* ended);
  bool FillColumn(uint8_t* __restrict column, uint32_t count);
  bool ReadBlock(bool* ended);

  CompressedBytes& input_;
  bool inner_runs_;
  bool damaged_ = false;
  bool started_ = false;
  bool finished_ = false;

  // The compressed bytes: a buffer refilled from input_, and the bits not
  // yet taken, lowest first.
  std::unique_ptr<uint8_t[]> in_;
  size_t in_size_ = 0;
  size_t in_at_ = 0;
  bool input_ended_ = false;
  uint64_t bits_ = 0;
  int bit_count_ = 0;
  // The stream's byte that input_ gave first, and how many it has given.
  uint64_t input_base_ = 0;
  uint64_t input_given_ = 0;

  // The code tree, and a table of its first TableBits bits, which finds
  // most codes in one step.
  static constexpr int TableBits = 11;
  UzCodeTree tree_;
  // Per entry: the leaf or the node reached, and the bits taken (0 where
  // the code is longer than the table).
  std::unique_ptr<uint32_t[]> table_;
  uint32_t codes_left_ = 0;

  // The inner run-length stage (5678): the last byte, how many in a row,
  // and the repeats still to give.
  uint8_t inner_last_ = 0;
  int inner_run_ = 0;
  uint32_t inner_repeats_ = 0;

  uint8_t move_to_front_[256];

  // The block being given: its bytes linked in the order they come out
  // (the next place above the low 8 bits, the byte in them), where the
  // walk stands and how many bytes are left.
  std::unique_ptr<uint32_t[]> links_;
  std::unique_ptr<uint8_t[]> column_;
  uint32_t walk_ = 0;
  uint32_t block_left_ = 0;

  // The final run-length stage, as the inner one.
  uint8_t last_ = 0;
  int run_ = 0;
  uint32_t repeats_ = 0;

  // The package's bytes given, the block to come, and where its starts are
  // noted.
  int64_t given_total_ = 0;
  uint32_t blocks_ = 0;
  UzResumePoints* points_ = nullptr;
};
