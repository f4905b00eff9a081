// Reads a file as the scan does, a buffer of ScanBufferSize at a time, and
// loads each byte once: what any scan of the bytes costs at least, on the
// machine at hand. The benchmark times it on the real packages beside the
// scan and cat, so that the scan's own work shows apart from the reading.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "extract/scan/scan.h"

// The bitwise or of the 64-bit words of bytes (size a multiple of 64).
// Loads as wide as the processor's vectors: how fast bytes just read come
// in from memory depends on how many loads are in flight, so narrower
// loads would show reading as slower than it is.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target_clones("avx512f", "avx2", "default")]]
#endif
uint64_t OrOfWords(const uint8_t* bytes, size_t size) {
  uint64_t all = 0;
  for (size_t at = 0; at < size; at += sizeof all) {
    uint64_t word;
    memcpy(&word, bytes + at, sizeof word);
    all |= word;
  }
  return all;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_and_load FILE\n");
    return 2;
  }
  const int file = open(argv[1], O_RDONLY);
  if (file < 0) {
    perror(argv[1]);
    return 1;
  }
  alignas(4096) static uint8_t buffer[ScanBufferSize];
  uint64_t all = 0;
  for (;;) {
    const ssize_t count = read(file, buffer, sizeof buffer);
    if (count < 0) {
      perror(argv[1]);
      return 1;
    }
    if (count == 0) break;
    all |= OrOfWords(buffer, (static_cast<size_t>(count) + 63) / 64 * 64);
  }
  // Printed, so that the loads are kept.
  printf("%016llx\n", static_cast<unsigned long long>(all));
  return 0;
}
