// Measures Sonorift against plain system tools doing comparable work, side by
// side in one run, and prints the median ratios with their targets. The
// commands compared take turns (A B A B ...), after a warm-up run each, so
// the page cache is warm and the machine's noise falls on both.
//
//   bench SONORIFT STATIC_SONORIFT PORTABLE_SONORIFT PER_OFFSET_SCAN PEAK_MEMORY
//         READ_AND_LOAD WORK_DIR REAL_PACKAGES [RUNS]
//
// PORTABLE_SONORIFT is built to scan with the portable kernel alone, which
// processors without a vector kernel of their own run.
//
// REAL_PACKAGES is a folder of real Unreal packages: those in which nothing
// is found, joined into one file, and the file joined to itself until a
// run takes a tenth of a second, are scanned too, once with each candidate
// kernel this processor has (SONORIFT_KERNEL), each against its target.
// READ_AND_LOAD reads a file as the scan does and loads each byte once: on
// those packages, it shows what reading alone costs against cat on this
// machine, and the scan is held to it, so that the scan's own work shows.
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract/derived/scan_tables.h"
#include "extract/formats/signature_table.h"
#include "extract/scan/candidate_blocks.h"
#include "extract/scan/scan.h"
#include "tests/builders/test_files.h"
#include "tests/builders/uz_encoder.h"

namespace {

struct Measure {
  double seconds;
};

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs a command with standard output and error going nowhere, and with
// environment ("NAME=value" entries) added to its own.
Measure Run(const std::vector<std::string>& command, const std::vector<std::string>& environment = {}) {
  const double start = Now();
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    exit(1);
  }
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status;
  if (waitpid(child, &status, 0) != child) {
    perror("waitpid");
    exit(1);
  }
  const double seconds = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", command[0].c_str());
    exit(1);
  }
  return {seconds};
}

// The peak resident size of a command, as peak_memory prints it.
long PeakKib(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) line += "'" + word + "' ";
  FILE* output = popen(line.c_str(), "r");
  long kib = -1;
  if (output == nullptr || fscanf(output, "%ld", &kib) != 1 || pclose(output) != 0) {
    fprintf(stderr, "%s failed\n", line.c_str());
    exit(1);
  }
  return kib;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median wall times of two commands run in turns, the first with
// a_environment added to its environment.
std::pair<double, double> Compare(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b, int runs,
                                  const std::vector<std::string>& a_environment = {}) {
  // Files just written are still going to disk; that work must not fall on
  // the commands measured.
  sync();
  Run(a, a_environment);
  Run(b);
  std::vector<double> times_a;
  std::vector<double> times_b;
  for (int i = 0; i < runs; ++i) {
    times_a.push_back(Run(a, a_environment).seconds);
    times_b.push_back(Run(b).seconds);
  }
  return {Median(times_a), Median(times_b)};
}

// Writes a file of size bytes of filler, with "IMPM" at tag_offset when
// tag_offset is not negative.
void MakeFile(const std::string& path, size_t size, long long tag_offset) {
  static const std::string block = Filler(1 << 20, 12345);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  for (size_t written = 0; written < size;) {
    std::string chunk = block.substr(0, std::min(block.size(), size - written));
    if (tag_offset >= static_cast<long long>(written) &&
        tag_offset < static_cast<long long>(written + chunk.size())) {
      chunk.replace(static_cast<size_t>(tag_offset) - written, 4, "IMPM");
    }
    if (fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      perror(path.c_str());
      exit(1);
    }
    written += chunk.size();
  }
  fclose(file);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) {
    perror(path.c_str());
    exit(1);
  }
}

// Joins the packages of folder in which the scan finds nothing into path:
// real package data, textures, sounds, maps and code, without music. Gives
// how many were joined.
size_t JoinPackagesWithoutMusic(const std::string& folder, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  size_t joined = 0;
  for (const std::string& package : RealPackagePaths(folder)) {
    const std::string bytes = ReadBytes(package);
    if (FindTagIn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0)) continue;
    if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      perror(path.c_str());
      exit(1);
    }
    ++joined;
  }
  fclose(file);
  return joined;
}

// The positions of bytes that the candidate search of the kernel this
// processor runs hands on to be confirmed, as the scan walks them, by the
// pair of bytes there (first << 8 | second).
std::vector<size_t> CandidatePlacesByPair(const std::string& bytes) {
  const CandidateTables& tables = DerivedTables.candidates;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t positions = bytes.size() - 1;
  std::vector<size_t> places(65536);
  const auto count = [&](size_t position) { ++places[data[position] << 8 | data[position + 1]]; };
  // The scan looks at a file's first block one place at a time, as the
  // kernels read the byte before where they start.
  size_t index = std::min(positions, CandidateBlockSize);
  for (size_t position = 0; position < index; ++position) {
    if (CandidateBuckets(tables, data[position], data[position + 1]) != 0) count(position);
  }
  while (index + CandidateBlockSize <= positions) {
    CandidateBlock found[MostCandidateBlocks];
    const size_t blocks = NextCandidateBlocks(tables, data, index, positions, found, &index);
    for (size_t block = 0; block < blocks; ++block) {
      for (uint64_t candidates = found[block].candidates; candidates != 0; candidates &= candidates - 1) {
        count(found[block].start + static_cast<size_t>(__builtin_ctzll(candidates)));
      }
    }
  }
  for (; index < positions; ++index) {
    if (CandidateBuckets(tables, data[index], data[index + 1]) != 0) count(index);
  }
  return places;
}

// Prints the candidate places a MB of bytes: in all, then at each search
// pair, with the formats searched for by it, and at the other pairs the
// buckets take in.
void PrintCandidatePlaces(const std::string& bytes) {
  const std::vector<size_t> places = CandidatePlacesByPair(bytes);
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  size_t all = 0;
  for (const size_t count : places) all += count;
  printf("%-58s %8.0f   (kernel: %s)\n", "candidate places a MB of those packages", static_cast<double>(all) / megabytes,
         CandidateKernels().back().name);
  size_t of_search_pairs = 0;
  std::vector<uint32_t> seen;
  for (const ModuleSignature& signature : ModuleSignatures) {
    const auto at = static_cast<size_t>(signature.search_pair_at);
    const uint32_t pair = static_cast<uint8_t>(signature.tag[at]) << 8 | static_cast<uint8_t>(signature.tag[at + 1]);
    if (std::find(seen.begin(), seen.end(), pair) != seen.end()) continue;
    seen.push_back(pair);
    of_search_pairs += places[pair];
    std::string formats;
    for (const ModuleSignature& other : ModuleSignatures) {
      const auto other_at = static_cast<size_t>(other.search_pair_at);
      const std::string name = std::string(other.found_text).substr(sizeof(" Found ") - 1);
      if (other.tag.substr(other_at, 2) == signature.tag.substr(at, 2) && formats.find(name) == std::string::npos) {
        formats += (formats.empty() ? "" : ", ") + name;
      }
    }
    char figure[160];
    snprintf(figure, sizeof figure, "  at \"%s\" (%s)", std::string(signature.tag.substr(at, 2)).c_str(), formats.c_str());
    printf("%-58s %8.1f\n", figure, static_cast<double>(places[pair]) / megabytes);
  }
  printf("%-58s %8.1f\n", "  at other pairs that the buckets take in", static_cast<double>(all - of_search_pairs) / megabytes);
}

// Joins copies of the file at path, with a gap of zeros between them (no
// tag spans a gap), until the command takes a tenth of a second a run: a
// shorter run is too short to time on a shared machine. Gives the copies.
int JoinUntilARunTakesATenth(const std::string& path, const std::vector<std::string>& command) {
  const std::string once = ReadBytes(path);
  const std::string gap(4096, '\0');
  int copies = 1;
  Run(command);
  while (Run(command).seconds < 0.1) {
    FILE* file = fopen(path.c_str(), "ab");
    if (file == nullptr || fwrite(gap.data(), 1, gap.size(), file) != gap.size() ||
        fwrite(once.data(), 1, once.size(), file) != once.size() || fclose(file) != 0) {
      perror(path.c_str());
      exit(1);
    }
    ++copies;
  }
  return copies;
}

// What each kernel's scan of the real packages may take, against cat's
// reading of them, on the x86 machine the figures were measured on: the
// processors that have each kernel run it at about this speed. The
// portable kernel's is its speed before the vector kernels were last
// reworked, which it must not fall behind. NEON has none: this machine
// can't run it natively.
struct KernelTarget {
  std::string_view kernel;
  double most;
};
constexpr KernelTarget KernelTargets[] = {
    {"avx512vbmi", 1.10}, {"avx512", 1.15}, {"avx2", 1.25}, {"ssse3", 1.6}, {"portable", 8.8},
};

// One figure: the ratio of two median times, its target, and the times.
void Report(const char* figure, double a, double b, const char* target, bool met) {
  printf("%-58s %8.2f   target %-8s %-8s (%.1f ms / %.1f ms)\n", figure, a / b, target,
         met ? "met" : "NOT MET", a * 1000, b * 1000);
  fflush(stdout);
}

// A figure shown for information, without a target.
void Inform(const char* figure, double a, double b) {
  printf("%-58s %8.2f   %-24s (%.1f ms / %.1f ms)\n", figure, a / b, "(no target)", a * 1000,
         b * 1000);
  fflush(stdout);
}

// The maps of folder in which nothing is found, joined, whole, to at least
// size bytes; none where it has no such map.
std::string MapsWithoutMusic(const std::string& folder, size_t size) {
  std::vector<std::string> maps;
  for (const std::string& path : RealPackagePaths(folder)) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".unr") != 0) continue;
    std::string bytes = ReadBytes(path);
    if (!FindTagIn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0)) maps.push_back(std::move(bytes));
  }
  std::string joined;
  for (size_t i = 0; !maps.empty() && joined.size() < size; ++i) joined += maps[i % maps.size()];
  return joined;
}

// Runs the cases of music at the end of maps; false where there are no
// maps to put it in.
bool MusicAtTheEnd(const std::string& tool, const std::string& real_packages, const std::string& dir, int runs) {
  struct Music {
    const char* name;
    ModuleKind kind;
    size_t size;
  };
  // Modules of the tests' own making: the marks and headers of their
  // formats around incompressible bytes, as a song's samples and an MP3's
  // frames mostly are.
  const Music musics[] = {
      {"an Impulse Tracker module", ModuleKind::ImpulseTracker, 200000},
      {"a ProTracker module", ModuleKind::ProTracker, 200000},
      {"a tagged MP3 of 1.5 MB", ModuleKind::TaggedMp3, 1500000},
  };
  for (const size_t megabytes : {size_t{8}, size_t{64}}) {
    const std::string maps = MapsWithoutMusic(real_packages, megabytes * 1000000);
    if (maps.empty()) return false;
    printf("download file, music at the end of %zu MB of real maps: found / the same with its mark changed\n", megabytes);
    for (const Music& music : musics) {
      const std::string package = maps + FakeModule(music.kind, music.size);
      const auto match = FindTagIn(reinterpret_cast<const uint8_t*>(package.data()), package.size(), 0);
      if (!match || match->tag_position < static_cast<int64_t>(maps.size())) {
        fprintf(stderr, "the music of the case of %s is not where it was put\n", music.name);
        exit(1);
      }
      std::string unmarked = package;
      unmarked[static_cast<size_t>(match->tag_position)] ^= 0x20;
      if (FindTagIn(reinterpret_cast<const uint8_t*>(unmarked.data()), unmarked.size(), 0)) {
        fprintf(stderr, "the case of %s finds music with its mark changed\n", music.name);
        exit(1);
      }
      for (const uint32_t signature : {1234u, 5678u}) {
        WriteFile(dir + "/end.umx.uz", UzFile(package, "end.umx", signature));
        WriteFile(dir + "/none.umx.uz", UzFile(unmarked, "none.umx", signature));
        auto [found, none] = Compare({tool, dir + "/end.umx.uz"}, {tool, dir + "/none.umx.uz"}, runs);
        char figure[100];
        snprintf(figure, sizeof figure, "  %s, signature %u", music.name, signature);
        Report(figure, found, none, "<= 1.15", found / none <= 1.15);
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    fprintf(stderr,
            "usage: bench SONORIFT STATIC_SONORIFT PORTABLE_SONORIFT PER_OFFSET_SCAN PEAK_MEMORY "
            "READ_AND_LOAD WORK_DIR REAL_PACKAGES [RUNS]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const std::string static_tool = argv[2];
  const std::string portable_tool = argv[3];
  const std::string per_offset = argv[4];
  const std::string peak_memory = argv[5];
  const std::string read_and_load = argv[6];
  const std::string dir = argv[7];
  const std::string real_packages = argv[8];
  const int runs = argc > 9 ? atoi(argv[9]) : 9;
  const size_t MiB = 1 << 20;

  printf("Generating test files in %s ...\n", dir.c_str());
  fflush(stdout);
  MakeFile(dir + "/notag-256M.bin", 256 * MiB, -1);
  MakeFile(dir + "/notag-1M.bin", MiB, -1);
  MakeFile(dir + "/copy-256M.umx", 256 * MiB, 100);
  MakeFile(dir + "/typical-3M.umx", 3 * MiB, 2048);
  MakeFile(dir + "/big-1G.umx", 1024 * MiB, 512 * MiB);
  MakeFile(dir + "/empty.umx", 0, -1);
  const std::string real = dir + "/real-without-music.bin";
  const size_t joined = JoinPackagesWithoutMusic(real_packages, real);
  // The packages once: the scan's figures join them to themselves below.
  const size_t once = joined == 0 ? 0 : ReadBytes(real).size();
  printf("%d runs each, median wall times\n\n", runs);

  auto [scan, cat] = Compare({tool, dir + "/notag-256M.bin"}, {"cat", dir + "/notag-256M.bin"}, runs);
  Report("scan, 256 MiB without a tag: Sonorift / cat", scan, cat, "<= 1.5", scan / cat <= 1.5);

  // No target: a figure to watch, so that a change to the portable kernel
  // shows.
  auto [portable, cat_again] =
      Compare({portable_tool, dir + "/notag-256M.bin"}, {"cat", dir + "/notag-256M.bin"}, runs);
  Inform("scan, 256 MiB without a tag: portable kernel / cat", portable, cat_again);

  // Real package data holds the bytes of tags far more often than random
  // bytes do: each candidate place costs a look at the table.
  if (joined == 0) {
    printf("SKIPPED: scan of real packages: no packages without music in '%s'\n", real_packages.c_str());
  } else {
    const int copies = JoinUntilARunTakesATenth(real, {tool, real});
    printf("scan, %zu real packages (%.0f MB) x %d, with each kernel this processor has:\n", joined,
           static_cast<double>(once) / 1e6, copies);
    for (const CandidateKernel& kernel : CandidateKernels()) {
      const auto target = std::find_if(std::begin(KernelTargets), std::end(KernelTargets),
                                       [&](const KernelTarget& each) { return each.kernel == kernel.name; });
      auto [real_scan, real_cat] =
          Compare({tool, real}, {"cat", real}, std::max(runs, 15), {std::string("SONORIFT_KERNEL=") + kernel.name});
      char figure[100];
      snprintf(figure, sizeof figure, "  Sonorift, %s kernel / cat", kernel.name);
      if (target == std::end(KernelTargets)) {
        Inform(figure, real_scan, real_cat);
      } else {
        char most[16];
        snprintf(most, sizeof most, "<= %.2f", target->most);
        Report(figure, real_scan, real_cat, most, real_scan / real_cat <= target->most);
      }
    }
    // The least any scan of these bytes costs here, and what the scan does
    // beyond it.
    auto [reading, cat_reading] = Compare({read_and_load, real}, {"cat", real}, std::max(runs, 15));
    Inform("  reading them and loading each byte once / cat", reading, cat_reading);
    auto [scan_again, reading_again] = Compare({tool, real}, {read_and_load, real}, std::max(runs, 15));
    Inform("  Sonorift / reading them and loading each byte once", scan_again, reading_again);
    // Read only now: a big process forks slower, which would weigh on both
    // commands measured.
    PrintCandidatePlaces(ReadBytes(real).substr(0, once));
  }

  // The per-offset scan takes a second or so a run; Sonorift, a few
  // milliseconds, so start-up noise weighs on its side: several runs still.
  // The ratio measures the machine's system calls and the program's start
  // more than the scan, and differs from machine to machine: no target.
  auto [slow, fast] = Compare({per_offset, dir + "/notag-1M.bin"}, {tool, dir + "/notag-1M.bin"},
                              std::max(5, runs / 2));
  Inform("scan, 1 MiB without a tag: per-offset scan / Sonorift", slow, fast);

  auto [copy, dd] = Compare({tool, dir + "/copy-256M.umx"},
                            {"dd", "if=" + dir + "/copy-256M.umx", "of=" + dir + "/copy-256M.dd",
                             "bs=65535"},
                            runs);
  Report("copy, 256 MiB from offset 100: Sonorift / dd bs=65535", copy, dd, "<= 1.2",
         copy / dd <= 1.2);

  auto [typical, cp] = Compare({tool, dir + "/typical-3M.umx"},
                               {"cp", dir + "/typical-3M.umx", dir + "/typical-3M.cp"}, runs * 3);
  Report("whole run, 3 MiB package: Sonorift / cp", typical, cp, "<= 1.5", typical / cp <= 1.5);

  // The release archives' program: linked statically, it starts without
  // loading the C++ library.
  auto [typical_static, cp_again] =
      Compare({static_tool, dir + "/typical-3M.umx"},
              {"cp", dir + "/typical-3M.umx", dir + "/typical-3M.cp"}, runs * 3);
  Report("whole run, 3 MiB package: static Sonorift / cp", typical_static, cp_again, "<= 1.1",
         typical_static / cp_again <= 1.1);

  // Server download files: the decoder against bzip2's, the same family
  // of codec (a block sort, move-to-front, Huffman codes), each reading
  // the same package from its own compressed file.
  if (joined == 0) {
    printf("SKIPPED: download files: no packages without music in '%s'\n", real_packages.c_str());
  } else {
    const std::string package = ReadBytes(real).substr(0, once);
    WriteFile(dir + "/real.uz", UzFile(package, "real.u", 1234));
    WriteFile(dir + "/real.u", package);
    Run({"bzip2", "-kf", dir + "/real.u"});
    auto [decode, bunzip] =
        Compare({tool, dir + "/real.uz"}, {"sh", "-c", "bzip2 -dc '" + dir + "/real.u.bz2' >/dev/null"}, runs);
    char figure[100];
    snprintf(figure, sizeof figure, "download file, %.0f MB of real packages: Sonorift / bzip2 -dc",
             static_cast<double>(package.size()) / 1e6);
    Report(figure, decode, bunzip, "<= 0.75", decode / bunzip <= 0.75);
    printf("  (%.1f ns a byte of the package)\n", decode * 1e9 / static_cast<double>(package.size()));
    const long empty_uz_peak = PeakKib({peak_memory, tool, dir + "/empty.umx"});
    const long uz_peak = PeakKib({peak_memory, tool, dir + "/real.uz"});
    printf("%-58s %5ld KiB   target %-8s %s\n", "peak memory, that download file above an empty file",
           uz_peak - empty_uz_peak, "<= 8192", uz_peak - empty_uz_peak <= 8192 ? "met" : "NOT MET");
  }
  // A music package of 3 MiB stored as a download file: found, decoded
  // again and written, against bzip2 writing the whole package.
  {
    const std::string typical = ReadBytes(dir + "/typical-3M.umx");
    const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + typical;
    WriteFile(dir + "/music.umx.uz", UzFile(package, "music.umx", 5678));
    WriteFile(dir + "/music.umx", package);
    Run({"bzip2", "-kf", dir + "/music.umx"});
    auto [music, bunzip_music] =
        Compare({tool, dir + "/music.umx.uz"},
                {"sh", "-c", "bzip2 -dc '" + dir + "/music.umx.bz2' >'" + dir + "/music.bunzipped'"}, runs * 3);
    Inform("download file, 3 MiB music package: Sonorift / bzip2 -dc to a file", music, bunzip_music);
  }

  // Music at the end of a map's package, stored as a download file: found
  // at the end of one pass, then taken up again near the module for the
  // checks and the copy, against the same file with the music's mark
  // changed, in which nothing is found after one pass.
  if (!MusicAtTheEnd(tool, real_packages, dir, runs)) {
    printf("SKIPPED: download files with music at the end: no maps without music in '%s'\n", real_packages.c_str());
  }

  const long empty_peak = PeakKib({peak_memory, tool, dir + "/empty.umx"});
  const long big_peak = PeakKib({peak_memory, tool, dir + "/big-1G.umx"});
  const long growth = big_peak - empty_peak;
  printf("%-58s %5ld KiB   target %-8s %s\n", "peak memory, 1 GiB package above an empty one",
         growth, "<= 512", growth <= 512 ? "met" : "NOT MET");
  printf("(peak on the empty file: %ld KiB)\n", empty_peak);
  return 0;
}
