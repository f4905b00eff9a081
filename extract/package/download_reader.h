// A download file's package, decoded through a handle on the file from its
// first byte: what the copy reads where the package is compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "extract/package/uz_stream.h"
#include "platform/platform.h"

// What the copy is handed of the scan's reading of a download file: where
// its stream can be taken up at or before the module, and what of the file
// must still be as the scan read it for that point to fit.
struct DownloadResume {
  int64_t file_size;
  UzHeader header;
  UzCodeTree tree;
  // Where there is none, the stream is read from its first byte.
  bool has_point;
  UzResumePoint point;
};

class DownloadReader {
 public:
  // Takes its buffers, before any file is opened; fails with the report
  // where they can't be had.
  DownloadReader();
  ~DownloadReader();
  DownloadReader(const DownloadReader&) = delete;
  DownloadReader& operator=(const DownloadReader&) = delete;

  // Reads the package from input, open at its first byte: from the
  // package's start, or, given resume, from its point. A file whose size,
  // header or code tree is not what the scan read, or whose stream at the
  // point is not, ends the run with the damaged report.
  void Open(File input, const DownloadResume* resume = nullptr);
  // Up to size bytes of the package: the count read, 0 at its end. A
  // failed read, or a file that no longer opens as a download file or
  // whose stream is damaged, ends the run with the report.
  size_t Read(uint8_t* buffer, size_t size);
  // The package's bytes before those the next read gives.
  int64_t Offset() const { return stream_->Offset(); }

 private:
  struct FileBytes;
  std::unique_ptr<FileBytes> file_;
  std::unique_ptr<UzStream> stream_;
};
