// Module extraction: finding the tracker module in a package, naming the
// file it goes to, and copying it there. The package's own structure is
// never interpreted: it is a flat run of bytes in which a module lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

// File names are at most this many units: bytes where names are bytes
// (POSIX), UTF-16 units on Windows.
constexpr size_t MaxNameLength = 255;

// What confirms a tag beyond its bytes (extract/formats/module_bytes.h).
struct HeaderCheck;

// One kind of module the scan knows, by a tag at a fixed place in its
// header.
struct ModuleSignature {
  // The bytes compared, two or more; case matters.
  std::string_view tag;
  // Where the tag stands in the module's header, from its first byte.
  int tag_offset;
  // Where in the tag the scan's fast search looks: the two bytes from
  // there, the pair of the tag that package data holds least (tags that
  // share a pair cost one between them), and where the tag has one, the
  // byte before them.
  int search_pair_at;
  // What confirms the tag, or nullptr when the tag is enough.
  const HeaderCheck* check;
  // The status line that announces the module, without the marker.
  const char* found_text;
  // The output file's extension, with its dot.
  const char* extension;
};

// How the input file holds its package: as it stands, or compressed as a
// server's download file (Foo.umx.uz), whose package is decoded as it is
// read.
enum class PackageForm { Plain, Download };

// For a download file: where the copy takes its stream up, at or before
// the module (extract/package/download_reader.h).
struct DownloadResume;

// Where the scan found a module.
struct ModuleMatch {
  const ModuleSignature* signature;
  // Offset of the tag's first byte in the package: in the input file, or,
  // for a download file, in the package decoded from it.
  int64_t tag_position;
  PackageForm form = PackageForm::Plain;
  // For a download file, so that the copy decodes only from a block's
  // start before the module, not from the package's first byte.
  std::shared_ptr<const DownloadResume> resume = nullptr;

  int64_t ModuleStart() const { return tag_position - signature->tag_offset; }
};

// Reads the open input from its position 0 to its end (a download file's
// package, decoded, where it is one) and gives the first
// offset where a tag stands whose module starts inside the file and whose
// header passes the signature's check. A tag too near the start of the file
// for its header is passed over. I/O failures end the run with the failure
// report; so does a download file whose stream turns out damaged.
std::optional<ModuleMatch> FindModule(File input);

// The input name with its extension (if any) replaced by extension, cut to
// MaxNameLength characters. The extension is what follows the last dot that
// comes after every backslash, colon and slash. For a name of bytes (as
// shown, or opened on POSIX) and of UTF-16 units (as opened on Windows),
// by the same rules.
template <typename Name>
Name MakeOutputName(const Name& input_name, const char* extension);

// The name of the package a download file holds: its name without a
// trailing ".uz", in any case.
template <typename Name>
Name WithoutDownloadSuffix(const Name& input_name);

enum class CopyOutcome {
  // The module's bytes are in the output file.
  Copied,
  // The output is the input file itself and the module starts at 0: the
  // file already is the module. Nothing was written.
  AlreadyModule,
  // The output is the input file itself and the module starts later:
  // copying would destroy it. Nothing was written.
  OutputIsInput,
};

// The size of each read and write of the copy.
constexpr size_t CopyChunkSize = 65535;

// Copies every byte of the input's package from module_start to its end
// into the output file, which is created or emptied, through a second
// handle on the input: a download file's package is decoded again, from
// resume's point where it is given, or else from its start. show_progress
// is called after each chunk, the final empty read included. I/O failures
// (the opens included), a damaged download file (one whose point no
// longer fits among them) and a failed allocation end the run with the
// failure report; the output keeps what was written. A download file is
// never its own module: an output that is the input is OutputIsInput
// whatever module_start is.
CopyOutcome CopyModuleTail(const NativeName& input_name,
                           const NativeName& output_name, int64_t module_start,
                           const std::function<void()>& show_progress,
                           PackageForm form = PackageForm::Plain,
                           const DownloadResume* resume = nullptr);
