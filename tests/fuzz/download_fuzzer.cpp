// Fuzzes the decoder of server download files: whatever the bytes, it
// reads and writes only its own buffers, ends, and once it says the stream
// is damaged gives nothing more.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "extract/package/uz_stream.h"

namespace {

// The input's bytes after the header, in reads of a size the input's
// first byte sets.
struct InputBytes : CompressedBytes {
  InputBytes(const uint8_t* data, size_t size, size_t piece) : data(data), size(size), piece(piece) {}
  size_t Read(uint8_t* buffer, size_t wanted) override {
    const size_t count = std::min({wanted, piece, size - position});
    std::memcpy(buffer, data + position, count);
    position += count;
    return count;
  }
  const uint8_t* data;
  size_t size;
  size_t piece;
  size_t position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<UzHeader> header = ReadUzHeader(data, size);
  if (!header) return 0;
  InputBytes input(data + header->stream_at, size - header->stream_at, 1 + data[4] % 64 * 1024);
  UzStream stream(input, header->signature);
  std::vector<uint8_t> buffer(1 + data[size - 1] * 257u);
  // A stream may rightly give far more than it holds; a few MiB tell what
  // the fuzzer needs to know.
  size_t total = 0;
  while (total < (64u << 20)) {
    const size_t count = stream.Read(buffer.data(), buffer.size());
    if (count > buffer.size()) __builtin_trap();
    if (count == 0) break;
    total += count;
  }
  if (stream.Damaged() && stream.Read(buffer.data(), buffer.size()) != 0) __builtin_trap();
  return 0;
}
