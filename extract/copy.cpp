#include <memory>
#include <new>

#include "extract/extract.h"
#include "extract/package/download_reader.h"
#include "platform/failure_report.h"

namespace {

// Reads and drops the bytes before the module. Reading rather than
// positioning keeps the copy to plain reads from start to end.
void SkipBytes(File input, uint8_t* buffer, int64_t count) {
  while (count > 0) {
    const size_t wanted = count < static_cast<int64_t>(CopyChunkSize)
                              ? static_cast<size_t>(count)
                              : CopyChunkSize;
    const int64_t got = ReadFromFile(input, buffer, wanted);
    if (got < 0) IO_FAILED();
    if (got == 0) return;  // The file ends before the module would start.
    count -= got;
  }
}

// Decodes and drops a download file's package before the module.
void SkipDecoded(DownloadReader& download, uint8_t* buffer, int64_t count) {
  while (count > 0) {
    const size_t wanted = count < static_cast<int64_t>(CopyChunkSize) ? static_cast<size_t>(count) : CopyChunkSize;
    const size_t got = download.Read(buffer, wanted);
    if (got == 0) return;  // The package ends before the module would start.
    count -= static_cast<int64_t>(got);
  }
}

// Writes all of data; a short write goes round again with what is left.
void WriteAll(File output, const uint8_t* data, size_t size) {
  while (size > 0) {
    const int64_t written = WriteToFile(output, data, size);
    if (written < 0) IO_FAILED();
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace

CopyOutcome CopyModuleTail(const NativeName& input_name,
                           const NativeName& output_name, int64_t module_start,
                           const std::function<void()>& show_progress, PackageForm form, const DownloadResume* resume) {
  // The buffers come first: without them, no file is created or touched.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CopyChunkSize]);
  if (!buffer) OUT_OF_MEMORY();
  std::unique_ptr<DownloadReader> download;
  if (form == PackageForm::Download) {
    download.reset(new (std::nothrow) DownloadReader);
    if (!download) OUT_OF_MEMORY();
  }

  File input;
  if (!OpenForReading(input_name, &input)) IO_FAILED();
  // Opened without emptying it: if it is the input under another name, the
  // package must come through whole.
  File output;
  if (!OpenForWriting(output_name, &output)) IO_FAILED();
  bool output_is_input;
  if (!IsSameFile(input, output, &output_is_input)) IO_FAILED();
  if (output_is_input) {
    if (!CloseFile(output)) IO_FAILED();
    if (!CloseFile(input)) IO_FAILED();
    // A download file is never the module itself.
    return module_start == 0 && !download ? CopyOutcome::AlreadyModule : CopyOutcome::OutputIsInput;
  }

  if (!TruncateFile(output)) IO_FAILED();

  if (download) {
    download->Open(input, resume);
    SkipDecoded(*download, buffer.get(), module_start - download->Offset());
  } else {
    SkipBytes(input, buffer.get(), module_start);
  }
  // The final pass reads nothing and still shows its dot.
  int64_t count;
  do {
    if (download) {
      count = static_cast<int64_t>(download->Read(buffer.get(), CopyChunkSize));
    } else {
      count = ReadFromFile(input, buffer.get(), CopyChunkSize);
      if (count < 0) IO_FAILED();
    }
    WriteAll(output, buffer.get(), static_cast<size_t>(count));
    show_progress();
  } while (count > 0);

  buffer.reset();
  if (!CloseFile(input)) IO_FAILED();
  if (!CloseFile(output)) IO_FAILED();
  return CopyOutcome::Copied;
}
