// MP3s as people tag them, stored in packages: songs that lame makes here,
// tagged by Debian's taggers in each layout they leave (and, for the
// layouts no tagger here writes, by the tests), come out whole from their
// first tag, and mpg123 decodes them to the same samples as the songs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extract/formats/mp3.h"
#include "tests/builders/encoded_songs.h"
#include "tests/builders/id3_tags.h"
#include "tests/builders/test_files.h"
#include "tests/builders/umx_builder.h"
#include "tests/harness/tool_checks.h"
#include "tests/harness/tool_run.h"

namespace {

class TaggedMp3Test : public ToolTest {
 protected:
  // mpg123's samples of an MP3, from a file of the test's own.
  std::string Decoded(const std::string& mp3) {
    WriteBytes(dir.Path("decoded.mp3"), mp3);
    std::filesystem::remove(dir.Path("decoded.wav"));
    EXPECT_TRUE(Shell("mpg123 -q -w '" + dir.Path("decoded.wav") + "' '" + dir.Path("decoded.mp3") + "'"));
    return FileExists(dir.Path("decoded.wav")) ? ReadBytes(dir.Path("decoded.wav")) : "";
  }
};

// Taggers' commands on a song, each leaving the tagged file's bytes; {}
// stands for the file, which lies beside the test's directory.
class Tagger {
 public:
  explicit Tagger(const std::string& scratch) : scratch_(scratch + ".tagged.mp3") {}

  std::string operator()(const std::string& song, std::string command) const {
    WriteBytes(scratch_, song);
    command.replace(command.find("{}"), 2, "'" + scratch_ + "'");
    EXPECT_TRUE(Shell(command)) << command;
    const std::string result = ReadBytes(scratch_);
    unlink(scratch_.c_str());
    return result;
  }

 private:
  std::string scratch_;
};

// lame's command for a song, at lame's own choice of bit rate and MPEG
// version, and without a tag.
std::string LameAtItsDefaults(const std::string& in, const std::string& out) {
  return "lame --quiet '" + in + "' '" + out + "'";
}

// The encoders and decoders run here, on the test's side; the tool under
// test may be any build.
TEST_F(TaggedMp3Test, ExtractsTaggedMp3ThatDecodesAsTheOriginal) {
  if (!Shell("command -v lame && command -v mpg123")) {
    GTEST_SKIP() << "SKIPPED: lame and mpg123 are not installed";
  }
  const Tone tone = FallingTone(44100, 44100);
  const std::string stream = Encoded(tone, dir.path, [](const std::string& in, const std::string& out) {
    return "lame --quiet --id3v2-only --tt 'SonoRifter Test' --ta 'The tests' '" + in + "' '" + out + "'";
  });
  const std::string untagged = Encoded(tone, dir.path, LameAtItsDefaults);
  ASSERT_EQ(stream.substr(0, 3), "ID3");
  ASSERT_FALSE(untagged.empty());
  ASSERT_EQ(static_cast<uint8_t>(untagged[0]), 0xFF) << "lame wrote a tag without being asked";

  // The tagged stream comes out whole, and decodes to the samples the
  // stream itself decodes to.
  PackageLayout layout;
  layout.data_before_object = 3000;
  const std::string extracted = ExtractFromPackage(stream, ModuleKind::TaggedMp3, "music", layout);
  ASSERT_TRUE(SameBytes(extracted.substr(0, stream.size()), stream));
  const std::string decoded = Decoded(extracted);
  EXPECT_TRUE(SameBytes(decoded, Decoded(stream)));
  // About the second that went in; the encoder pads its frames.
  EXPECT_GE(decoded.size(), 44 + tone.samples.size());
  EXPECT_LT(decoded.size(), 44 + tone.samples.size() * 11 / 10);

  // Without its tag, MPEG audio has no mark: nothing is found.
  const MusicPackage package = BuildMusicPackage(untagged, "mp3", layout);
  WriteBytes(dir.Path("untagged.umx"), package.bytes);
  const ToolRun run = Run({"untagged.umx"});
  EXPECT_EQ(run.out, Banner() + " Ok\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(FileExists(dir.Path("untagged.mp3")));
}

// Text in ISO 8859-1 as UTF-8, as the taggers print it.
std::string Utf8(const std::string& latin1) {
  std::string text;
  for (const char c : latin1) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | byte >> 6);
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

TEST_F(TaggedMp3Test, ExtractsEachLayoutOfTagsWholeFromTheFirstTag) {
  if (!Shell("command -v lame && command -v mpg123")) {
    GTEST_SKIP() << "SKIPPED: lame and mpg123 are not installed";
  }
  if (!Shell("command -v id3v2 && command -v eyeD3 && command -v mid3v2")) {
    GTEST_SKIP() << "SKIPPED: the taggers id3v2, eyeD3 and mid3v2 (mutagen) are not installed";
  }
  const std::string song = Encoded(FallingTone(44100, 44100), dir.path, LameAtItsDefaults);
  // MPEG 2 at 24 kHz, 128 kbit/s: the lower versions' table at its 12th
  // entry.
  const std::string song_at_24_khz = Encoded(FallingTone(44100, 44100), dir.path, [](const std::string& in, const std::string& out) {
    return "lame --quiet -b 128 --resample 24 '" + in + "' '" + out + "'";
  });
  // A few hundred samples: lame's Info frame and two frames of audio.
  const std::string short_song = Encoded(FallingTone(44100, 300), dir.path, LameAtItsDefaults);
  ASSERT_FALSE(song.empty());
  ASSERT_EQ(short_song.size(), 625u) << "not the three frames lame made of a short sound here";

  const Tagger tagged(dir.path);
  WriteBytes(dir.path + ".picture.jpg", "\xFF\xD8\xFF\xE0" + Filler(20000, 4));
  const std::string by_id3v2 = tagged(song, "id3v2 -t 'SonoRifter Test' -a 'The tests' {}");
  const std::string by_mid3v2 = tagged(song, "mid3v2 -t 'SonoRifter Test' -a 'The tests' -A Album {}");
  const std::string by_mid3v2_picture =
      tagged(song, "mid3v2 -t 'SonoRifter Test' -p '" + dir.path + ".picture.jpg:Cover:3:image/jpeg' {}");
  const std::string by_eyed3_23 = tagged(song, "eyeD3 --to-v2.3 -t 'SonoRifter Test' -a 'The tests' {}");
  const std::string by_eyed3_24 = tagged(song, "eyeD3 -t 'SonoRifter Test' -b 'The tests' {}");
  unlink((dir.path + ".picture.jpg").c_str());
  const std::string short_by_id3v2 = tagged(short_song, "id3v2 -t 'Three frames' {}");
  ASSERT_EQ(by_id3v2.substr(by_id3v2.size() - 128, 3), "TAG") << "id3v2 wrote no ID3v1 tag";

  const TagText text = {"SonoRifter \xFF\xFF Test", "The \xE9tudes", "Tests \xE0 part"};
  const struct {
    const char* layout;
    std::string bytes;
    // For a tag written here: a tagger reads its texts back.
    bool written_here;
  } songs[] = {
      {"ID3v2.3 by id3v2, and ID3v1 at the end", by_id3v2, false},
      {"MPEG 2 at 24 kHz and 128 kbit/s, ID3v2.3 by id3v2 alone", tagged(song_at_24_khz, "id3v2 -2 -t 'SonoRifter Test' {}"),
       false},
      {"ID3v2.4 by mid3v2, padded within its size", by_mid3v2, false},
      {"ID3v2.4 by mid3v2, with a picture", by_mid3v2_picture, false},
      {"ID3v2.3 by eyeD3", by_eyed3_23, false},
      {"ID3v2.4 by eyeD3", by_eyed3_24, false},
      {"two tags: mid3v2's 2.4 before id3v2's 2.3", FirstId3v2Tag(by_mid3v2) + by_id3v2, false},
      {"three tags: eyeD3's 2.4, mid3v2's 2.4, eyeD3's 2.3",
       FirstId3v2Tag(by_eyed3_24) + FirstId3v2Tag(by_mid3v2) + by_eyed3_23, false},
      {"ID3v2.2", Id3v22Tag(text) + song, true},
      {"ID3v2.3 unsynchronised", UnsynchronisedId3v23Tag(text) + song, true},
      {"ID3v2.4 with an extended header and a footer", Id3v24TagWithExtendedHeaderAndFooter(text) + song, true},
      {"zeros outside the tag's size", FirstId3v2Tag(by_mid3v2) + std::string(417, '\0') + song, false},
      {"zeros where a longer old tag stood", FirstId3v2Tag(by_eyed3_24) + std::string(6000, '\0') + song, false},
      {"the tail of a picture that the tag's size left out", FirstId3v2Tag(by_id3v2) + Filler(615, 8) + song, false},
      {"half a frame before the first", FirstId3v2Tag(by_mid3v2) + song.substr(2000, 150) + song, false},
      {"a song of three frames, which its ID3v1 tag ends", short_by_id3v2, false},
  };
  for (const auto& [layout, bytes, written_here] : songs) {
    SCOPED_TRACE(layout);
    PackageLayout package;
    package.data_before_object = 2000;
    const std::string extracted = ExtractFromPackage(bytes, ModuleKind::TaggedMp3, "music", package);
    ASSERT_TRUE(SameBytes(extracted.substr(0, bytes.size()), bytes));
    const std::string decoded = Decoded(extracted);
    EXPECT_TRUE(SameBytes(decoded, Decoded(bytes)));
    EXPECT_GE(decoded.size(), 44u + 2 * 300);
    if (!written_here) continue;
    // Both taggers read every text of the tag from the extracted file.
    const std::string music = dir.Path("music.mp3");
    WriteBytes(music, extracted);
    const std::string listed = ShellOutput("PYTHONIOENCODING=utf-8 mid3v2 -l '" + music + "'");
    const std::string shown = ShellOutput("PYTHONIOENCODING=utf-8 eyeD3 --no-color '" + music + "' 2>&1");
    EXPECT_NE(listed.find("TIT2=" + Utf8(text.title) + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("TPE1=" + Utf8(text.artist) + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("TALB=" + Utf8(text.album) + "\n"), std::string::npos) << listed;
    EXPECT_NE(shown.find("title: " + Utf8(text.title)), std::string::npos) << shown;
    EXPECT_NE(shown.find("artist: " + Utf8(text.artist)), std::string::npos) << shown;
    EXPECT_NE(shown.find("album: " + Utf8(text.album)), std::string::npos) << shown;
  }
}

// The frames of an MP3 after its tags, one after another, as the check
// counts them: to hold the test's songs to what they stand for.
int FramesAfterTags(const std::string& mp3) {
  size_t at = 0;
  while (mp3.compare(at, 3, "ID3") == 0) at += FirstId3v2Tag(mp3.substr(at)).size();
  const auto* data = reinterpret_cast<const uint8_t*>(mp3.data());
  const auto size = static_cast<int64_t>(mp3.size());
  const auto read = [&](int64_t offset, size_t count) -> const uint8_t* {
    return offset + static_cast<int64_t>(count) <= size ? data + offset : nullptr;
  };
  const auto reaches = [&](int64_t end) { return end <= size; };
  return FramesFrom(read, reaches, static_cast<int64_t>(at), 1000).frames;
}

TEST_F(TaggedMp3Test, ExtractsShortSoundsTaggedWithoutAnythingAtTheirEnd) {
  if (!Shell("command -v lame && command -v mpg123")) {
    GTEST_SKIP() << "SKIPPED: lame and mpg123 are not installed";
  }
  if (!Shell("command -v id3v2 && command -v eyeD3 && command -v mid3v2")) {
    GTEST_SKIP() << "SKIPPED: the taggers id3v2, eyeD3 and mid3v2 (mutagen) are not installed";
  }
  // A tenth of a second at 44.1 kHz (MPEG 1), a quarter at 8 kHz (MPEG
  // 2.5), and the fewest samples lame makes three frames of.
  const std::string tenth = Encoded(FallingTone(44100, 4410), dir.path, LameAtItsDefaults);
  const std::string quarter = Encoded(FallingTone(8000, 2000), dir.path, LameAtItsDefaults);
  const std::string shortest = Encoded(FallingTone(44100, 300), dir.path, LameAtItsDefaults);
  const std::string tagged_by_lame = Encoded(FallingTone(44100, 4410), dir.path, [](const std::string& in, const std::string& out) {
    return "lame --quiet --id3v2-only --tt 'Short' '" + in + "' '" + out + "'";
  });
  ASSERT_EQ(static_cast<uint8_t>(quarter.at(1)) >> 3 & 3, 0) << "lame did not write MPEG 2.5 at 8 kHz";

  const Tagger tagged(dir.path);
  const std::string mid3v2_tenth = tagged(tenth, "mid3v2 -t 'Short' -a 'The tests' {}");
  // A tagger that sets the extended header's flag and writes its frames
  // where that header would be: players read past the tag by its size.
  std::string flag_without_header = mid3v2_tenth;
  flag_without_header[5] = static_cast<char>(flag_without_header[5] | 0x40);
  const struct {
    const char* sound;
    std::string bytes;
  } sounds[] = {
      {"a tenth of a second, ID3v2.4 by mid3v2", mid3v2_tenth},
      {"a tenth of a second, ID3v2.3 by id3v2 alone", tagged(tenth, "id3v2 -2 -t 'Short' {}")},
      {"a tenth of a second, ID3v2.4 by eyeD3", tagged(tenth, "eyeD3 -t 'Short' {}")},
      {"a tenth of a second, ID3v2.3 by lame", tagged_by_lame},
      {"a quarter of a second at 8 kHz, ID3v2.4 by mid3v2", tagged(quarter, "mid3v2 -t 'Short' {}")},
      {"a quarter of a second at 8 kHz, ID3v2.3 by eyeD3", tagged(quarter, "eyeD3 --to-v2.3 -t 'Short' {}")},
      {"three frames, ID3v2.4 by mid3v2", tagged(shortest, "mid3v2 -t 'Three frames' {}")},
      {"two tags: eyeD3's 2.4 before mid3v2's", FirstId3v2Tag(tagged(tenth, "eyeD3 -t 'Short' {}")) + mid3v2_tenth},
      {"a tag with the extended header's flag and no extended header", flag_without_header},
  };
  for (const auto& [sound, bytes] : sounds) {
    SCOPED_TRACE(sound);
    // Short: fewer frames than prove audio by their number alone, and no
    // ID3v1, APE or Lyrics3 tag at the end.
    ASSERT_GE(FramesAfterTags(bytes), 3);
    ASSERT_LT(FramesAfterTags(bytes), 32);
    ASSERT_EQ(bytes.find("TAG", bytes.size() - 128), std::string::npos);
    // The package's tables follow the sound, as in every package.
    const std::string extracted = ExtractFromPackage(bytes, ModuleKind::TaggedMp3, "sound", PackageLayout());
    ASSERT_GT(extracted.size(), bytes.size());
    ASSERT_TRUE(SameBytes(extracted.substr(0, bytes.size()), bytes));
    const std::string decoded = Decoded(extracted);
    EXPECT_TRUE(SameBytes(decoded, Decoded(bytes)));
    EXPECT_GE(decoded.size(), 44u + 2 * 300);
  }
}

}  // namespace
