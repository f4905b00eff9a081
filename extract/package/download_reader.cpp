#include "extract/package/download_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/failure_report.h"

// The file's bytes: first those read for the header, past it, then the
// file's own reads.
struct DownloadReader::FileBytes : CompressedBytes {
  size_t Read(uint8_t* buffer, size_t size) override {
    if (head_at < head_size) {
      const size_t count = std::min(size, head_size - head_at);
      std::memcpy(buffer, head + head_at, count);
      head_at += count;
      return count;
    }
    const int64_t count = ReadFromFile(file, buffer, size);
    if (count < 0) IO_FAILED();
    return static_cast<size_t>(count);
  }

  File file{};
  uint8_t head[UzMostHeaderSize];
  size_t head_size = 0;
  size_t head_at = 0;
};

DownloadReader::DownloadReader() {
  file_.reset(new (std::nothrow) FileBytes);
  if (!file_) OUT_OF_MEMORY();
  // The signature is known once the header is read; the stream's buffers
  // are the same for both.
  stream_.reset(new (std::nothrow) UzStream(*file_, 0));
  if (!stream_) OUT_OF_MEMORY();
}

DownloadReader::~DownloadReader() = default;

void DownloadReader::Open(File input, const DownloadResume* resume) {
  file_->file = input;
  size_t& size = file_->head_size;
  while (size < UzMostHeaderSize) {
    const int64_t count = ReadFromFile(input, file_->head + size, UzMostHeaderSize - size);
    if (count < 0) IO_FAILED();
    if (count == 0) break;
    size += static_cast<size_t>(count);
  }
  const std::optional<UzHeader> header = ReadUzHeader(file_->head, size);
  // The scan found it one; it has changed since.
  if (!header) DAMAGED_PACKAGE();
  file_->head_at = header->stream_at;
  stream_->SetSignature(header->signature);
  if (resume == nullptr) return;
  // The scan's point fits only the file the scan read: of the same size,
  // header and code tree (read again here, from the stream's first bytes).
  int64_t file_size;
  if (!FileSize(input, &file_size)) IO_FAILED();
  if (file_size != resume->file_size || header->signature != resume->header.signature ||
      header->stream_at != resume->header.stream_at) {
    DAMAGED_PACKAGE();
  }
  if (!stream_->Start() || !(stream_->Tree() == resume->tree)) DAMAGED_PACKAGE();
  // Without a point, the stream goes on from its code tree.
  if (!resume->has_point) return;
  const uint64_t at = header->stream_at + UzStream::ResumeByte(resume->point);
  if (!SetFilePosition(input, static_cast<int64_t>(at))) IO_FAILED();
  // Nothing more of the bytes read for the header.
  file_->head_at = file_->head_size;
  stream_->ResumeAt(resume->point);
  if (stream_->Damaged()) DAMAGED_PACKAGE();
}

size_t DownloadReader::Read(uint8_t* buffer, size_t size) {
  const size_t count = stream_->Read(buffer, size);
  if (stream_->Damaged()) DAMAGED_PACKAGE();
  return count;
}
