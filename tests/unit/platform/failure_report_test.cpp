// The failure report: its three lines, its final dot, the source name it
// carries only XORed, and the texts of the error numbers.
#include "platform/failure_report.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"

namespace {

TEST(FailureReportTest, LaysOutThreeLinesWithoutAFinalLineEnd) {
  // The address 0x12A4C is padded to eight upper-case hex digits, and the message, which has no
  // dot of its own, gains one.
  EXPECT_EQ(FormatFailureReport("EInOutError", "Sonorift", 0x12A4C, "scan.cpp", 57, "I/O error 5"),
            "Exception EInOutError in module Sonorift at 00012A4C.\r\n"
            "File: scan.cpp Line#: 57\r\n"
            "I/O error 5.");
}

TEST(FailureReportTest, AddsTheFinalDotOnlyWhereMissing) {
  EXPECT_EQ(FormatFailureReport("E", "p", 0xFFFFFFFF, "f", 1, "Done."),
            "Exception E in module p at FFFFFFFF.\r\nFile: f Line#: 1\r\nDone.");
  // An empty message gets no dot, so here the report does end with a line break.
  EXPECT_EQ(FormatFailureReport("E", "p", 0, "f", 1, ""),
            "Exception E in module p at 00000000.\r\nFile: f Line#: 1\r\n");
}

TEST(FailureReportTest, KeepsOnlyTheXoredFileName) {
  // Being constexpr, the position is worked out at compile time; only the part after the last
  // slash is kept.
  constexpr SourcePosition position = MakeSourcePosition("/home/dev/src/extract/scan.cpp", 57);
  EXPECT_EQ(position.line, 57);
  // A wrong length ends the test here, before the bytes below are read.
  ASSERT_EQ(position.file_length, 8);
  // 0x73 ^ 0xAA is 0xD9, or 217 as an int; without the cast it would never equal a signed char.
  EXPECT_EQ(position.xored_file[0], static_cast<char>('s' ^ 0xAA));
  EXPECT_NE(std::memcmp(position.xored_file, "scan.cpp", 8), 0);
  EXPECT_EQ(DecodeFileName(position), "scan.cpp");
  EXPECT_EQ(DecodeFileName(MakeSourcePosition("C:\\src\\app\\main.cpp", 3)), "main.cpp");
}

TEST(FailureReportTest, MacroRecordsThisFileAndLine) {
  // SOURCE_POSITION must stay on the very next line, or the + 1 no longer matches.
  const int line = __LINE__ + 1;
  const SourcePosition* position = SOURCE_POSITION;
  EXPECT_EQ(DecodeFileName(*position), "failure_report_test.cpp");
  EXPECT_EQ(position->line, line);
}

TEST(FailureReportTest, NamesErrorsByMeaning) {
  const struct {
    int code;
    // Codes without a wording of their own show their number, as EIO does with 5.
    const char* text;
  } cases[] = {
      {ENOENT, "File not found"},        {ENAMETOOLONG, "Invalid filename"},
      {ENOTDIR, "Invalid filename"},     {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},   {EACCES, "File access denied"},
      {EPERM, "File access denied"},     {EROFS, "File access denied"},
      {EISDIR, "File access denied"},    {EIO, "I/O error 5"},
      {ENOSPC, "I/O error 28"},          {ESPIPE, "I/O error 29"},
  };
  for (const auto& error : cases) EXPECT_EQ(ErrorText(error.code), error.text) << error.code;
}

}  // namespace
