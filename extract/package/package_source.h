// A package as the scan reads it: the file as it stands, or, where the
// file is a server's download file (Foo.umx.uz), the package it holds,
// decoded as the scan reads. Which one is told from the file's first read,
// so that any other file is read exactly as it would be without this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "extract/extract.h"
#include "extract/package/download_reader.h"
#include "extract/package/scan_source.h"
#include "extract/package/uz_stream.h"

class PackageSource : public ScanSource {
 public:
  // Reads the package through file, a source at the file's first byte.
  explicit PackageSource(ScanSource& file);
  ~PackageSource() override;

  // The file's size; for a download file, UnknownSize. Reads the file's
  // first bytes, where it has any, to tell which it is: a file that opens
  // with a download file's signature is one, and ends the run as damaged
  // where its header, its first block or its package's tag is not whole.
  int64_t BytesLeft() override;
  size_t Read(uint8_t* buffer, size_t size) override;
  const uint8_t* ReadAt(int64_t offset, size_t count) override;
  // For a download file: whether the package reaches end, and its size,
  // told by a stream of their own that decodes ahead only as far as asked.
  bool HoldsUpTo(int64_t end) override;
  int64_t WholeSize() override;

  // How the file holds its package; known once BytesLeft() has been asked.
  PackageForm Form() const { return form_; }

  // For a download file: where the copy takes its stream up to reach
  // offset of the package, the last point at or before it that the scan's
  // streams noted, and what of the file must be as it was here.
  std::shared_ptr<const DownloadResume> ResumeFor(int64_t offset) const;

  // The compressed bytes of the file from an offset on, read past the
  // bytes of its first read by far reads, which leave the file's position
  // alone.
  struct CompressedFrom;

 private:
  bool OpensAsDownload();
  void ReadAheadTo(int64_t end);
  std::unique_ptr<UzStream> StreamFrom(std::unique_ptr<CompressedFrom>& input, int64_t offset);

  ScanSource& file_;
  PackageForm form_ = PackageForm::Plain;
  int64_t file_size_ = 0;
  // The file's first read, handed to the scan as its first read where the
  // file is not a download file.
  std::unique_ptr<uint8_t[]> first_;
  size_t first_size_ = 0;
  size_t first_given_ = 0;
  bool first_read_ = false;
  UzHeader header_ = {};

  // The points where the package's streams can be taken up, which every
  // stream of this file notes as it passes them.
  UzResumePoints points_;

  // The package, decoded: the stream the scan reads, the bytes it gave to
  // tell the package's tag, not yet handed on.
  std::unique_ptr<CompressedFrom> main_input_;
  std::unique_ptr<UzStream> main_;
  uint8_t opening_[4] = {};
  size_t opening_left_ = 0;
  int64_t given_ = 0;

  // The far reads' own stream, and their bytes.
  std::unique_ptr<CompressedFrom> far_input_;
  std::unique_ptr<UzStream> far_;
  std::unique_ptr<uint8_t[]> far_bytes_;

  // The stream that tells how far the package reaches, how far it has
  // reached, and the size, once it has reached the end.
  std::unique_ptr<CompressedFrom> ahead_input_;
  std::unique_ptr<UzStream> ahead_;
  int64_t ahead_at_ = 0;
  std::unique_ptr<uint8_t[]> ahead_bytes_;
  int64_t whole_size_ = UnknownSize;
};
