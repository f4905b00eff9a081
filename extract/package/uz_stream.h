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

  // The code tree: node n's children child_[n][0] and [1]; a leaf is
  // 0x100 | its byte. A table of the first TableBits bits finds most
  // codes in one step.
  static constexpr int TableBits = 11;
  uint16_t child_[256][2] = {};
  int nodes_ = 0;
  uint16_t root_ = 0;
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
};
