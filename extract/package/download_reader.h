// A download file's package, decoded through a handle on the file from its
// first byte: what the copy reads where the package is compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "extract/package/uz_stream.h"
#include "platform/platform.h"

class DownloadReader {
 public:
  // Takes its buffers, before any file is opened; fails with the report
  // where they can't be had.
  DownloadReader();
  ~DownloadReader();
  DownloadReader(const DownloadReader&) = delete;
  DownloadReader& operator=(const DownloadReader&) = delete;

  // Reads the package from input, open at its first byte.
  void Open(File input);
  // Up to size bytes of the package: the count read, 0 at its end. A
  // failed read, or a file that no longer opens as a download file or
  // whose stream is damaged, ends the run with the report.
  size_t Read(uint8_t* buffer, size_t size);

 private:
  struct FileBytes;
  std::unique_ptr<FileBytes> file_;
  std::unique_ptr<UzStream> stream_;
};
