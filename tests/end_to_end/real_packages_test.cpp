// Real modules in packages laid out as the games store them, and a real
// player as the judge of what comes out; and the sample package.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/builders/encoded_songs.h"
#include "tests/builders/module_facts.h"
#include "tests/builders/test_files.h"
#include "tests/builders/tracker_songs.h"
#include "tests/builders/umx_builder.h"
#include "tests/builders/uz_encoder.h"
#include "tests/harness/tool_checks.h"
#include "tests/harness/tool_run.h"

namespace {

// The kind of a module file by its contents, not its name: the packages
// name some modules after another format.
std::optional<ModuleKind> KindOf(const std::string& bytes) {
  const auto has = [&](size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && bytes.compare(at, text.size(), text) == 0;
  };
  if (has(0, "IMPM")) return ModuleKind::ImpulseTracker;
  if (has(44, "SCRM")) return ModuleKind::ScreamTracker3;
  if (has(0, "Extended Module: ")) return ModuleKind::FastTracker;
  for (std::string_view mark : {"M.K.", "M!K!", "4CHN", "6CHN", "8CHN", "FLT4", "FLT8"}) {
    if (has(1080, mark)) return ModuleKind::ProTracker;
  }
  return std::nullopt;
}

using RealPackagesTest = ToolTest;

struct RealModule {
  std::string path;
  ModuleKind kind;
  std::string format;
};

// The modules the test command unpacked from Debian's game-data packages.
std::vector<RealModule> FindRealModules() {
  std::vector<RealModule> modules;
  const std::string dir = SONORIFT_MODULE_DIR;
  std::error_code error;
  if (dir.empty() || !std::filesystem::is_directory(dir, error)) return modules;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (extension != ".it" && extension != ".s3m" && extension != ".xm" && extension != ".mod") {
      continue;
    }
    if (const std::optional<ModuleKind> kind = KindOf(ReadBytes(entry.path()))) {
      modules.push_back({entry.path(), *kind, FormatName(*kind)});
    }
  }
  std::sort(modules.begin(), modules.end(),
            [](const RealModule& a, const RealModule& b) { return a.path < b.path; });
  return modules;
}

TEST_F(RealPackagesTest, ExtractsRealModulesThatPlayAsTheOriginals) {
  const std::vector<RealModule> modules = FindRealModules();
  if (std::string(SONORIFT_MODULE_DIR).empty()) {
    GTEST_SKIP() << "SKIPPED: no real modules were fetched for this build: SONORIFT_MODULE_DIR is not set "
                    "(scripts/test.sh sets it to the folder scripts/fetch-modules.sh fetches them into)";
  }
  if (modules.empty()) {
    GTEST_SKIP() << "SKIPPED: no real modules in '" SONORIFT_MODULE_DIR "' (scripts/fetch-modules.sh could not fetch "
                    "Debian's game-data packages)";
  }
  std::map<ModuleKind, int> kinds_seen;
  std::set<std::string> protracker_marks;
  for (size_t i = 0; i < modules.size(); ++i) {
    const RealModule& real = modules[i];
    SCOPED_TRACE(real.path);
    ++kinds_seen[real.kind];
    const std::string module = ReadBytes(real.path);
    if (real.kind == ModuleKind::ProTracker) protracker_marks.insert(module.substr(1080, 4));

    // Every package version of the era, other data before the object now
    // and then, long object and file names now and then.
    PackageLayout layout;
    layout.version = 61 + static_cast<int>(i % 9);
    layout.data_before_object = (i % 3 == 1) ? 70000 : (i % 3 == 2) ? 300 : 0;
    const std::string stem = std::filesystem::path(real.path).stem().string();
    layout.object_name = i % 4 == 3 ? stem + std::string(60, 'x') : stem;
    const std::string package_name = (i % 5 == 4 ? std::string(180, 'P') + "-" : "") + stem;
    const std::string extracted = ExtractFromPackage(module, real.kind, package_name, layout);

    if (ModulePlayerAvailable()) {
      const ModuleFacts original = ReadModuleFacts(module);
      EXPECT_TRUE(original.loaded);
      EXPECT_EQ(original.type, real.format);
      EXPECT_EQ(ReadModuleFacts(extracted), original);
    }
  }
  for (ModuleKind kind : {ModuleKind::ImpulseTracker, ModuleKind::ScreamTracker3,
                          ModuleKind::FastTracker, ModuleKind::ProTracker}) {
    EXPECT_GT(kinds_seen[kind], 0) << "no real module of the kind " << FormatName(kind);
  }
  // Four, six and eight channels.
  for (const char* mark : {"M.K.", "6CHN", "8CHN"}) EXPECT_EQ(protracker_marks.count(mark), 1u) << mark;
  if (!ModulePlayerAvailable()) {
    GTEST_SKIP() << "SKIPPED (in part): libopenmpt is not installed for this build's "
                    "processor; the extracted bytes were checked, not how they play";
  }
}

TEST_F(RealPackagesTest, ExtractsTheSongsTheTestsWriteInTheOtherTrackerFormats) {
  // Each song comes out whole, and the player reads back from the extracted
  // file every fact the song was written with: a field read from the wrong
  // place would show in one of them.
  const struct {
    const char* name;
    ModuleKind kind;
    TrackerSong song;
  } songs[] = {
      {"stm", ModuleKind::ScreamTracker2, ScreamTracker2Song()},
      {"far", ModuleKind::Farandole, FarandoleSong()},
      {"mtm", ModuleKind::MultiTracker, MultiTrackerSong()},
      {"ult, version 3", ModuleKind::UltraTracker, UltraTrackerSong('3')},
      {"ult, version 4", ModuleKind::UltraTracker, UltraTrackerSong('4')},
      {"669, if", ModuleKind::Composer669, Composer669Song(false)},
      {"669, JN", ModuleKind::Composer669, Composer669Song(true)},
  };
  for (size_t i = 0; i < std::size(songs); ++i) {
    const auto& [name, kind, song] = songs[i];
    SCOPED_TRACE(name);
    PackageLayout layout;
    layout.data_before_object = i % 2 ? 70000 : 300;
    const std::string extracted = ExtractFromPackage(song.bytes, kind, "song", layout);
    EXPECT_TRUE(SameBytes(extracted.substr(0, song.bytes.size()), song.bytes));
    if (!ModulePlayerAvailable()) continue;
    const ModuleFacts facts = ReadModuleFacts(extracted);
    const SongFacts& written = song.facts;
    ASSERT_TRUE(facts.loaded);
    EXPECT_EQ(facts.type, written.type);
    EXPECT_EQ(facts.title, written.title);
    EXPECT_EQ(facts.channels, written.channels);
    EXPECT_EQ(facts.orders, written.orders);
    EXPECT_EQ(facts.patterns, written.patterns);
    EXPECT_EQ(facts.samples, written.samples);
    EXPECT_EQ(facts.sample_names, written.sample_names);
    // Scream Tracker II has no song text; the player lists the samples there.
    if (!written.message.empty()) {
      EXPECT_EQ(facts.message, written.message);
    }
    EXPECT_GT(facts.duration_seconds, 10.0);
    EXPECT_EQ(facts, ReadModuleFacts(song.bytes));
  }
  if (!ModulePlayerAvailable()) {
    GTEST_SKIP() << "SKIPPED (in part): libopenmpt is not installed for this build's "
                    "processor; the extracted bytes were checked, not how they play";
  }
}

// The encoders and decoders run here, on the test's side; the tool under
// test may be any build.
TEST_F(RealPackagesTest, ExtractsOggVorbisThatDecodes) {
  if (!Shell("command -v oggenc && command -v oggdec")) {
    GTEST_SKIP() << "SKIPPED: oggenc and oggdec (vorbis-tools) are not installed";
  }
  // Encoded as the patched games store music.
  const Tone tone = FallingTone(22050, 22050);
  const std::string stream = Encoded(tone, dir.path, [](const std::string& in, const std::string& out) {
    return "oggenc -Q -o '" + out + "' '" + in + "'";
  });
  ASSERT_FALSE(stream.empty());

  PackageLayout layout;
  layout.data_before_object = 5000;
  const std::string extracted = ExtractFromPackage(stream, ModuleKind::OggVorbis, "music", layout);
  // The package's export table follows the stream; a decoder stops at the
  // stream's last page.
  ASSERT_TRUE(SameBytes(extracted.substr(0, stream.size()), stream));
  WriteBytes(dir.Path("music.ogg"), extracted);
  ASSERT_TRUE(Shell("oggdec -Q -o '" + dir.Path("music.wav") + "' '" + dir.Path("music.ogg") + "'"));
  const std::string decoded = ReadBytes(dir.Path("music.wav"));
  // A second of samples, 16-bit mono, after the 44-byte header.
  EXPECT_EQ(decoded.size(), 44 + tone.samples.size());
}

// Whether a mark stood where the scan's earlier checks took it for a
// module: a ProTracker mark after a song length of 1 to 128 and 128 orders
// below 128; the MultiTracker mark with nothing more.
bool EarlierChecksTookIt(const std::string& bytes, size_t at, const std::string& mark) {
  if (mark == "MTM\x10") return true;
  if (at < 1080) return false;
  const auto byte = [&](size_t offset) { return static_cast<uint8_t>(bytes[at - 1080 + offset]); };
  if (byte(950) < 1 || byte(950) > 128) return false;
  for (size_t order = 0; order < 128; ++order) {
    if (byte(952 + order) >= 128) return false;
  }
  return true;
}

TEST_F(RealPackagesTest, FindsTheMusicOfAMapPastTexturesThatHoldMarks) {
  // A map carries its textures before its music. Texture data of real
  // packages that once passed for ProTracker and MultiTracker modules, then
  // a song: the song is what comes out.
  if (RealPackagePaths(SONORIFT_REAL_PACKAGES).empty()) {
    GTEST_SKIP() << "SKIPPED: no real packages in '" SONORIFT_REAL_PACKAGES "'";
  }
  const struct {
    const char* package;
    std::string mark;
  } fooled[] = {
      {"Textures_Detail.utx", "19CH"},
      {"Textures_FractalFX.utx", "29CH"},
      {"Textures_Indus5.utx", "14CH"},
      {"System_UMenu.u", std::string("MTM\x10")},
  };
  std::string textures;
  for (const auto& [package, mark] : fooled) {
    SCOPED_TRACE(package);
    const std::string bytes = ReadBytes(std::string(SONORIFT_REAL_PACKAGES) + "/" + package);
    size_t at = bytes.find(mark);
    while (at != std::string::npos && !EarlierChecksTookIt(bytes, at, mark)) at = bytes.find(mark, at + 1);
    ASSERT_NE(at, std::string::npos) << "no mark the earlier checks took";
    const size_t from = at >= 1200 ? at - 1200 : 0;
    textures += bytes.substr(from, at + 4000 - from);
  }
  for (const char* tag : {"IMPM", "SCRM", "ule:"}) {
    ASSERT_EQ(textures.find(tag), std::string::npos) << "the textures hold " << tag;
  }
  const std::vector<RealModule> real_modules = FindRealModules();
  std::vector<std::pair<ModuleKind, std::string>> songs = {{ModuleKind::MultiTracker, MultiTrackerSong().bytes}};
  for (const RealModule& real : real_modules) {
    if (real.kind == ModuleKind::ProTracker) {
      songs.emplace_back(real.kind, ReadBytes(real.path));
      break;
    }
  }
  for (const auto& [kind, song] : songs) {
    SCOPED_TRACE(Extension(kind));
    const std::string after = Filler(700);
    WriteBytes(dir.Path("map.unr"), textures + song + after);
    const ToolRun run = Run({"map.unr"});
    const std::string output = std::string("map") + Extension(kind);
    EXPECT_EQ(run.out, Extracted(kind, output, song.size() + after.size()));
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(FileExists(dir.Path(output)));
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(output)), song + after));
    // As a server offers the map, opening with the package tag as maps
    // do: the checks read the decoded package.
    std::filesystem::remove(dir.Path(output));
    WriteBytes(dir.Path("map.unr.uz"), UzFile("\xC1\x83\x2A\x9E" + textures + song + after, "map.unr", 5678));
    const ToolRun download = Run({"map.unr.uz"});
    EXPECT_EQ(download.out, run.out);
    EXPECT_TRUE(SameBytes(FileExists(dir.Path(output)) ? ReadBytes(dir.Path(output)) : "", song + after));
  }
  if (songs.size() == 1) {
    GTEST_SKIP() << "SKIPPED (in part): no real ProTracker module for this build (none was fetched, or "
                    "SONORIFT_MODULE_DIR is not set); our own "
                    "MultiTracker song was found past the textures";
  }
}

TEST_F(RealPackagesTest, TheSamplePackageIsTheGeneratorsAndPlays) {
  SKIP_FOR_WINDOWS_TOOL("the generator is a native program");
  const std::string committed = std::string(SONORIFT_SOURCE_DIR) + "/examples/sample.umx";
  // The generator is built for the same processor as the tool.
  const std::string runner = ToolRunner().empty() ? "" : "'" + ToolRunner() + "' ";
  const std::string command =
      runner + "'" + SONORIFT_MAKE_SAMPLE + "' '" + dir.Path("sample.umx") + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("sample.umx")), ReadBytes(committed)))
      << "examples/sample.umx is not what make_sample writes";

  const ToolRun run = Run({"sample.umx"});
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(FileExists(dir.Path("sample.it"))) << run.out;
  if (!ModulePlayerAvailable()) {
    GTEST_SKIP() << "SKIPPED: libopenmpt is not installed for this build's processor";
  }
  const ModuleFacts facts = ReadModuleFacts(ReadBytes(dir.Path("sample.it")));
  EXPECT_TRUE(facts.loaded);
  EXPECT_EQ(facts.type, "it");
  EXPECT_EQ(facts.title, "SonoRifter Sample");
  EXPECT_GT(facts.duration_seconds, 1.0);
  EXPECT_EQ(facts.samples, 1);
  EXPECT_EQ(facts.patterns, 3);
}

}  // namespace
