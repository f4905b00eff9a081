// The output's name: the package's with the module's extension in place of
// its last one, cut to the longest name taken.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "extract/extract.h"

namespace {

// Checks the name functions on tables of inputs and expected results, in narrow strings and again
// in wide ones, so both forms must keep the same rules. The tests cover replacing an extension,
// dropping one download suffix and cutting an overlong result; each works on strings alone and
// shares no state with the others.
struct NamingCase {
  std::string input;
  const char* extension;
  std::string expected;
};

TEST(OutputNameTest, ReplacesTheLastExtensionInTheLastPathPart) {
  // A backslash, slash or colon starts a new part, and a dot before it is no extension: "a.b\c"
  // gains ".it" rather than becoming "a.it". A leading dot does count, so ".umx" turns into ".xm"
  // whole.
  const NamingCase cases[] = {
      {"C:\\UT\\Music\\Foo.umx", ".it", "C:\\UT\\Music\\Foo.it"},
      {"song.UMX", ".xm", "song.xm"},
      {"Foo", ".s3m", "Foo.s3m"},
      {"a.b\\c", ".it", "a.b\\c.it"},
      {"C:song", ".it", "C:song.it"},
      {"mix.v1:final", ".it", "mix.v1:final.it"},
      {"x.umx.umx", ".it", "x.umx.it"},
      {"D:\\old.umx\\Song.umx", ".it", "D:\\old.umx\\Song.it"},
      {"song.", ".it", "song.it"},
      {".umx", ".xm", ".xm"},
      {"dir.v2/song", ".it", "dir.v2/song.it"},
      {"music/dir.v2/Song.Umx", ".s3m", "music/dir.v2/Song.s3m"},
      {"./song", ".it", "./song.it"},
      {"../Music/a b.umx", ".it", "../Music/a b.it"},
      {"song.it", ".it", "song.it"},
      {"n\xe9on.umx", ".xm", "n\xe9on.xm"},
  };
  for (const NamingCase& naming : cases) {
    EXPECT_EQ(MakeOutputName(naming.input, naming.extension), naming.expected)
        << naming.input << " with " << naming.extension;
    // A name of UTF-16 units by the same rules.
    const std::wstring wide_input(naming.input.begin(), naming.input.end());
    // Input and expected name are widened char by char in the same way, so the byte E9 gives equal
    // units on both sides even where char is signed.
    const std::wstring wide_expected(naming.expected.begin(), naming.expected.end());
    EXPECT_EQ(MakeOutputName(wide_input, naming.extension), wide_expected) << naming.input;
  }
  // Characters whose low byte is a dot, a colon or a slash are none of
  // them.
  EXPECT_EQ(MakeOutputName(std::wstring(L"\u041f\u0430\u043f\u043a\u0430\\\u0413\u0438\u043c\u043d.umx"), ".it"),
            L"\u041f\u0430\u043f\u043a\u0430\\\u0413\u0438\u043c\u043d.it");
  // The low bytes here are 2E, 3A and 2F. Only the real dot after "a" may count, so all that
  // follows it is replaced.
  EXPECT_EQ(MakeOutputName(std::wstring(L"a.b\u012e\u013a\u012fc"), ".it"), L"a.it");
}

TEST(OutputNameTest, TakesATrailingUzOffADownloadFilesName) {
  // One suffix goes per call, in either case, and only with its dot: "Foo.uz.uz" keeps one, and
  // "uz" stays.
  const std::pair<std::string, std::string> cases[] = {
      {"Music/Foo.umx.uz", "Music/Foo.umx"}, {"FOO.UMX.UZ", "FOO.UMX"}, {"Foo.uZ", "Foo"},
      {"Foo.uz.uz", "Foo.uz"},               {".uz", ""},                {"Foo.uzz", "Foo.uzz"},
      {"Foo.buz", "Foo.buz"},               {"Foo_uz", "Foo_uz"},        {"uz", "uz"},
      {"Foo.uz2", "Foo.uz2"},               {"Foo.umx", "Foo.umx"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(WithoutDownloadSuffix(input), expected) << input;
    const std::wstring wide_input(input.begin(), input.end());
    EXPECT_EQ(WithoutDownloadSuffix(wide_input), std::wstring(expected.begin(), expected.end())) << input;
  }
  // A unit whose low byte is a dot is none.
  EXPECT_EQ(WithoutDownloadSuffix(std::wstring(L"Foo\u012euz")), L"Foo\u012euz");
}

TEST(OutputNameTest, CutsTheResultTo255Characters) {
  // With ".it", 252 + 3 just fits in 255; from 253 on the extension loses its end, and at 255
  // nothing of it is left.
  const struct {
    size_t input_length;
    std::string expected_tail;
  } cases[] = {
      {252, "a.it"},
      {253, "a.i"},
      {254, "a."},
      {255, "a"},
  };
  for (const auto& cut : cases) {
    const std::string input(cut.input_length, 'a');
    const std::string output = MakeOutputName(input, ".it");
    SCOPED_TRACE(cut.input_length);
    EXPECT_EQ(output.size(), std::min<size_t>(cut.input_length + 3, MaxNameLength));
    EXPECT_EQ(output.substr(output.size() - cut.expected_tail.size()), cut.expected_tail);
    // substr stops at the end of a shorter input, so this compares the whole input.
    EXPECT_EQ(output.substr(0, cut.input_length), input.substr(0, output.size()));
  }
  EXPECT_EQ(MakeOutputName(std::string(255, 'a'), ".it"), std::string(255, 'a'));
  // In UTF-16 units, not in bytes of some encoding.
  EXPECT_EQ(MakeOutputName(std::wstring(253, L'\u0436'), ".it"), std::wstring(253, L'\u0436') + L".i");
  EXPECT_EQ(MakeOutputName(std::wstring(255, L'\u0436'), ".it"), std::wstring(255, L'\u0436'));
}

}  // namespace
