#include "extract/package/package_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/failure_report.h"

namespace {

// Every package opens with the engine's package tag.
constexpr uint8_t PackageTag[4] = {0xC1, 0x83, 0x2A, 0x9E};

// Whether a file's first bytes, size of them, are those of a download
// file's signature so far; with four or more, whether it opens with one.
bool MayOpenWithSignature(const uint8_t* bytes, size_t size) {
  const uint8_t signatures[2][4] = {{0xD2, 0x04, 0x00, 0x00}, {0x2E, 0x16, 0x00, 0x00}};
  const size_t compared = std::min<size_t>(size, 4);
  return std::memcmp(bytes, signatures[0], compared) == 0 || std::memcmp(bytes, signatures[1], compared) == 0;
}

}  // namespace

struct PackageSource::CompressedFrom : CompressedBytes {
  CompressedFrom(PackageSource& package, int64_t offset) : package(package), offset(offset) {}

  size_t Read(uint8_t* buffer, size_t size) override {
    const int64_t first_size = static_cast<int64_t>(package.first_size_);
    if (offset < first_size) {
      const size_t count = std::min(size, static_cast<size_t>(first_size - offset));
      std::memcpy(buffer, package.first_.get() + offset, count);
      offset += static_cast<int64_t>(count);
      return count;
    }
    if (offset >= package.file_size_) return 0;
    const size_t count = static_cast<size_t>(
        std::min<int64_t>({static_cast<int64_t>(size), static_cast<int64_t>(MostBytesAtOnce), package.file_size_ - offset}));
    // Nothing where the file has shrunk since its size was read: the
    // stream is cut short there.
    const uint8_t* const bytes = package.file_.ReadAt(offset, count);
    if (bytes == nullptr) return 0;
    std::memcpy(buffer, bytes, count);
    offset += static_cast<int64_t>(count);
    return count;
  }

  PackageSource& package;
  int64_t offset;
};

PackageSource::PackageSource(ScanSource& file) : file_(file) {}

PackageSource::~PackageSource() = default;

int64_t PackageSource::BytesLeft() {
  file_size_ = file_.BytesLeft();
  if (file_size_ == 0) return 0;
  first_.reset(new (std::nothrow) uint8_t[ScanBufferSize]);
  if (!first_) OUT_OF_MEMORY();
  first_size_ = file_.Read(first_.get(), ScanBufferSize);
  first_read_ = true;
  if (!OpensAsDownload()) return file_size_;
  form_ = PackageForm::Download;
  return UnknownSize;
}

// A stream of the package's own that gives offset next, or less: taken
// up at the last point at or before offset, or from the first byte where
// there is none. It notes the points it passes.
std::unique_ptr<UzStream> PackageSource::StreamFrom(std::unique_ptr<CompressedFrom>& input, int64_t offset) {
  const int64_t stream_at = static_cast<int64_t>(header_.stream_at);
  input.reset(new (std::nothrow) CompressedFrom(*this, stream_at));
  if (!input) OUT_OF_MEMORY();
  std::unique_ptr<UzStream> stream(new (std::nothrow) UzStream(*input, header_.signature));
  if (!stream) OUT_OF_MEMORY();
  const UzResumePoint* const point = points_.Before(offset);
  // Its code tree first, from the stream's first bytes.
  if (point != nullptr && stream->Start()) {
    input->offset = stream_at + static_cast<int64_t>(UzStream::ResumeByte(*point));
    stream->ResumeAt(*point);
  }
  stream->NoteResumePoints(&points_);
  return stream;
}

std::shared_ptr<const DownloadResume> PackageSource::ResumeFor(int64_t offset) const {
  std::shared_ptr<DownloadResume> resume(new (std::nothrow) DownloadResume);
  if (!resume) OUT_OF_MEMORY();
  resume->file_size = file_size_;
  resume->header = header_;
  resume->tree = main_->Tree();
  const UzResumePoint* const point = points_.Before(offset);
  resume->has_point = point != nullptr;
  if (point != nullptr) resume->point = *point;
  return resume;
}

// A download file is one that opens with a download file's signature: no
// package, bare module, Ogg or MP3 does. One whose header, stream or
// package breaks is a damaged download (a cut one, mostly), never a file
// to scan as it stands, where nothing would be found.
bool PackageSource::OpensAsDownload() {
  const uint8_t* opening = first_.get();
  size_t size = first_size_;
  // A first read that came back short may hold less than the header: the
  // rest of it by a far read, where the file may open with a signature.
  const size_t header_most = static_cast<size_t>(std::min<int64_t>(UzMostHeaderSize, file_size_));
  if (size < header_most && MayOpenWithSignature(opening, size)) {
    if (const uint8_t* bytes = file_.ReadAt(0, header_most)) {
      opening = bytes;
      size = header_most;
    }
  }
  if (size < 4 || !MayOpenWithSignature(opening, size)) return false;
  const std::optional<UzHeader> header = ReadUzHeader(opening, size);
  if (!header) DAMAGED_PACKAGE();
  header_ = *header;
  main_ = StreamFrom(main_input_, 0);
  const size_t got = main_->Read(opening_, sizeof opening_);
  if (got < sizeof opening_ || std::memcmp(opening_, PackageTag, sizeof opening_) != 0) DAMAGED_PACKAGE();
  opening_left_ = sizeof opening_;
  return true;
}

size_t PackageSource::Read(uint8_t* buffer, size_t size) {
  if (form_ == PackageForm::Plain) {
    // The first read, once, whatever it gave; then the file's own.
    if (first_) {
      const size_t count = std::min(size, first_size_ - first_given_);
      std::memcpy(buffer, first_.get() + first_given_, count);
      first_given_ += count;
      if (first_given_ == first_size_) first_.reset();
      return count;
    }
    return file_.Read(buffer, size);
  }
  size_t given = 0;
  if (opening_left_ > 0) {
    given = std::min(size, opening_left_);
    std::memcpy(buffer, opening_ + sizeof opening_ - opening_left_, given);
    opening_left_ -= given;
  }
  given += main_->Read(buffer + given, size - given);
  if (main_->Damaged()) DAMAGED_PACKAGE();
  given_ += static_cast<int64_t>(given);
  return given;
}

const uint8_t* PackageSource::ReadAt(int64_t offset, size_t count) {
  if (form_ == PackageForm::Plain) return file_.ReadAt(offset, count);
  if (offset < 0 || count > MostBytesAtOnce) return nullptr;
  if (!far_bytes_) {
    far_bytes_.reset(new (std::nothrow) uint8_t[MostBytesAtOnce]);
    if (!far_bytes_) OUT_OF_MEMORY();
  }
  // A check reads forward from its module, and the scan's modules come
  // in order: the far stream goes on where it is, unless the bytes are
  // behind it, or a point lies between it and them.
  const UzResumePoint* const point = points_.Before(offset);
  if (!far_ || offset < far_->Offset() || (point != nullptr && point->package_offset > far_->Offset())) {
    far_ = StreamFrom(far_input_, offset);
  }
  while (far_->Offset() < offset) {
    const size_t skipped = far_->Read(far_bytes_.get(), static_cast<size_t>(std::min<int64_t>(
                                                           offset - far_->Offset(), static_cast<int64_t>(MostBytesAtOnce))));
    if (skipped == 0) break;
  }
  const size_t got = far_->Offset() == offset ? far_->Read(far_bytes_.get(), count) : 0;
  if (far_->Damaged()) DAMAGED_PACKAGE();
  return got == count ? far_bytes_.get() : nullptr;
}

// Decodes ahead to end, or to the package's end where it comes first.
void PackageSource::ReadAheadTo(int64_t end) {
  if (!ahead_bytes_) {
    ahead_bytes_.reset(new (std::nothrow) uint8_t[MostBytesAtOnce]);
    if (!ahead_bytes_) OUT_OF_MEMORY();
  }
  // From where it is, or from a point past it.
  const UzResumePoint* const point = points_.Before(end);
  if (!ahead_ || (point != nullptr && point->package_offset > ahead_at_)) {
    ahead_ = StreamFrom(ahead_input_, end);
    ahead_at_ = ahead_->Offset();
  }
  while (ahead_at_ < end) {
    const size_t count = ahead_->Read(ahead_bytes_.get(), static_cast<size_t>(std::min<int64_t>(
                                                              end - ahead_at_, static_cast<int64_t>(MostBytesAtOnce))));
    if (count == 0) break;
    ahead_at_ += static_cast<int64_t>(count);
  }
  if (ahead_->Damaged()) DAMAGED_PACKAGE();
  if (ahead_at_ < end) {
    whole_size_ = ahead_at_;
    // Its work is done.
    ahead_.reset();
    ahead_input_.reset();
    ahead_bytes_.reset();
  }
}

bool PackageSource::HoldsUpTo(int64_t end) {
  if (whole_size_ != UnknownSize) return end <= whole_size_;
  if (end <= std::max(given_, ahead_at_)) return true;
  ReadAheadTo(end);
  // Its size is known now only where it ended before end.
  return whole_size_ == UnknownSize;
}

int64_t PackageSource::WholeSize() {
  if (whole_size_ == UnknownSize) ReadAheadTo(INT64_MAX);
  return whole_size_;
}
