// Writes the files the page's browser tests pick, built by the tests' own
// builders, and their table in DIR/cases.tsv: a line a case, its name and
// its files, picked together, each with what its run comes to:
//   NAME<TAB>FILE:OUTCOME<TAB>FILE:OUTCOME...
// an outcome being written (music found and written), none (no music), or
// damaged (a download file that breaks the format's rules).
//
//   write_page_cases DIR REAL_PACKAGES REAL_UZ
//   write_page_cases --of-size MEGABYTES FILE
//
// The real packages and download files, where their folders are there,
// give a case of their own ("-" for both leaves them out). With --of-size, a file for the tests of size:
// a package of that many millions of bytes with its module at its start,
// so that the whole package is copied, a dot a chunk.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/builders/test_files.h"
#include "tests/builders/umx_builder.h"
#include "tests/builders/uz_encoder.h"
#include "tests/harness/tool_checks.h"

namespace {

struct PickedFile {
  std::string name;
  std::string outcome;
};

class CaseTable {
 public:
  explicit CaseTable(std::string dir) : dir_(std::move(dir)), table_(dir_ + "/cases.tsv") {}

  // A file of the case being written.
  PickedFile File(const std::string& name, const std::string& bytes, const std::string& outcome) {
    WriteBytes(dir_ + "/" + name, bytes);
    return {name, outcome};
  }

  void Case(const std::string& name, const std::vector<PickedFile>& files) {
    table_ << name;
    for (const PickedFile& file : files) table_ << '\t' << file.name << ':' << file.outcome;
    table_ << '\n';
  }

  bool Written() { return static_cast<bool>(table_.flush()); }

 private:
  std::string dir_;
  std::ofstream table_;
};

// A music package of the kind's module, with more than a chunk of the
// package's other data before it, so that the copy skips a chunk whole.
std::string MusicPackage(ModuleKind kind, size_t module_size = 4000) {
  PackageLayout layout;
  layout.data_before_object = 70000;
  return BuildMusicPackage(FakeModule(kind, module_size), FormatName(kind), layout).bytes;
}

void WriteTableCases(const std::string& dir, const std::string& real_packages, const std::string& real_uz) {
  CaseTable table(dir);
  for (const ModuleKind kind : AllModuleKinds) {
    const std::string name = "Song-" + FormatName(kind) + ".umx";
    table.Case("a package of " + FormatName(kind), {table.File(name, MusicPackage(kind), "written")});
  }
  // Three blocks of the block sort, and more.
  const std::string long_package = MusicPackage(ModuleKind::ImpulseTracker, 600000);
  for (const uint32_t signature : {1234u, 5678u}) {
    const std::string name = "Download-" + std::to_string(signature) + ".umx";
    table.Case("a download file of the signature " + std::to_string(signature),
               {table.File(name + ".uz", UzFile(long_package, name, signature), "written")});
  }
  table.Case("a package without music", {table.File("No music.umx", Filler(100000), "none")});
  table.Case("a download file cut after its signature",
             {table.File("Cut short.umx.uz", UzFile(long_package, "Cut short.umx", 1234).substr(0, 4), "damaged")});
  table.Case("a file of 0 bytes", {table.File("Empty.umx", "", "none")});
  table.Case("a name with letters outside ASCII",
             {table.File("Музыка Łódź ♪.umx", MusicPackage(ModuleKind::ScreamTracker3), "written")});
  // The damaged one in the middle, cut within its stream after the module
  // has begun: the run has written part of it before it ends.
  const std::string download = UzFile(long_package, "Broken.umx", 5678);
  table.Case("three files picked at once, one of them damaged",
             {table.File("First.umx", MusicPackage(ModuleKind::FastTracker), "written"),
              table.File("Broken.umx.uz", download.substr(0, download.size() * 2 / 3), "damaged"),
              table.File("Third.umx", MusicPackage(ModuleKind::ProTracker), "written")});

  // Real packages with a module put in, plain and as download files, and
  // the real download files, which hold no music, picked together.
  // Below 1 MB each, which the tests' encoder stores in a second or so.
  std::vector<std::string> real;
  for (const std::string& path : RealPackagePaths(real_packages)) {
    if (std::filesystem::file_size(path) < 1000000) real.push_back(path);
  }
  if (!real.empty() && FileExists(real_uz + "/UTCredits.unr.uz")) {
    std::vector<PickedFile> files;
    for (size_t i = 0; i < real.size() && files.size() < 4; i += std::max<size_t>(1, real.size() / 2)) {
      const std::string map = ReadBytes(real[i]) + FakeModule(ModuleKind::ImpulseTracker, 5000);
      const std::string name = "Real-" + std::to_string(i) + ".unr";
      files.push_back(table.File(name, map, "written"));
      files.push_back(table.File(name + ".uz", UzFile(map, name, i == 0 ? 1234 : 5678), "written"));
    }
    for (const char* name : {"UTCredits.unr.uz", "ZeroPingPlus103.u.uz"}) {
      files.push_back(table.File(name, ReadBytes(real_uz + "/" + name), "none"));
    }
    table.Case("real packages and download files picked together", files);
  } else if (real_packages != "-") {
    std::printf("SKIPPED (in part): the case of real packages: none in '%s' or '%s'\n", real_packages.c_str(),
                real_uz.c_str());
  }
  if (!table.Written()) throw std::runtime_error("can't write the table of cases in " + dir);
}

void WritePackageOfSize(size_t bytes, const std::string& path) {
  const std::string module = FakeModule(ModuleKind::ImpulseTracker, 4000);
  WriteBytes(path, module + Filler(bytes - module.size(), 5));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 3 && arguments[0] == "--of-size") {
      WritePackageOfSize(std::stoul(arguments[1]) * 1000000, arguments[2]);
    } else if (arguments.size() == 3) {
      WriteTableCases(arguments[0], arguments[1], arguments[2]);
    } else {
      std::fprintf(stderr, "usage: write_page_cases DIR REAL_PACKAGES REAL_UZ | --of-size MEGABYTES FILE\n");
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_page_cases: %s\n", error.what());
    return 1;
  }
  return 0;
}
