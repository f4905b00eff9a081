// Server download files decoded as a stream: the real ones to the packages
// they hold, the tests' own of both signatures back to what was stored,
// and damaged ones to a clean stop.
#include "extract/package/uz_stream.h"

#include "extract/package/package_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extract/formats/mp3.h"
#include "extract/scan/scan.h"
#include "tests/builders/compressed_bytes.h"
#include "tests/builders/scan_sources.h"
#include "tests/builders/test_files.h"
#include "tests/builders/umx_builder.h"
#include "tests/builders/uz_encoder.h"
#include "tests/harness/tool_checks.h"

namespace {

struct Decoded {
  std::string bytes;
  bool damaged;
};

// The package a download file holds, read in reads of read_size bytes;
// at most `most` bytes of it.
Decoded Decode(const std::string& file, size_t read_size = 100000, size_t most = SIZE_MAX) {
  const auto header = ReadUzHeader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  if (!header) return {"", true};
  const std::string stream = file.substr(header->stream_at);
  CompressedBytesInMemory input(stream, 4096);
  UzStream decoder(input, header->signature);
  Decoded decoded;
  std::vector<uint8_t> buffer(read_size);
  for (;;) {
    const size_t count = decoder.Read(buffer.data(), buffer.size());
    if (count == 0) break;
    decoded.bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
    if (decoded.bytes.size() > most) break;
  }
  decoded.damaged = decoder.Damaged();
  // Once it has ended, it gives nothing more.
  EXPECT_EQ(decoder.Read(buffer.data(), buffer.size()), decoded.bytes.size() > most ? decoder.Read(buffer.data(), 0) : 0u);
  return decoded;
}

std::string RealUz(const std::string& name) { return std::string(SONORIFT_REAL_UZ) + "/" + name; }

// A download file's stream decoded from its first byte, with the points it
// noted as it passed the starts of its blocks.
struct Noted {
  Decoded decoded;
  std::vector<UzResumePoint> points;
};

Noted DecodeNoting(const std::string& stream, uint32_t signature) {
  CompressedBytesInMemory input(stream, 4096);
  UzStream decoder(input, signature);
  UzResumePoints points;
  decoder.NoteResumePoints(&points);
  Noted noted;
  std::vector<uint8_t> buffer(65536);
  while (const size_t count = decoder.Read(buffer.data(), buffer.size())) {
    noted.decoded.bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  noted.decoded.damaged = decoder.Damaged();
  noted.points.assign(points.All().begin(), points.All().end());
  return noted;
}

// The same stream taken up at point: its code tree read from the stream's
// first bytes, then the input moved to the point's byte, as the copy moves
// its handle there.
Decoded DecodeFrom(const std::string& stream, uint32_t signature, const UzResumePoint& point) {
  CompressedBytesInMemory input(stream, 4096);
  UzStream decoder(input, signature);
  Decoded decoded;
  if (decoder.Start()) {
    input.at = static_cast<size_t>(std::min<uint64_t>(UzStream::ResumeByte(point), stream.size()));
    decoder.ResumeAt(point);
    if (!decoder.Damaged()) {
      EXPECT_EQ(decoder.Offset(), point.package_offset);
    }
    std::vector<uint8_t> buffer(65536);
    while (const size_t count = decoder.Read(buffer.data(), buffer.size())) {
      decoded.bytes.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
  }
  decoded.damaged = decoder.Damaged();
  return decoded;
}

// The stream of a download file, after its header.
std::string StreamOf(const std::string& file) {
  const auto header = ReadUzHeader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  return header ? file.substr(header->stream_at) : "";
}

TEST(UzStreamTest, DecodesTheRealFilesToThePackagesTheyHold) {
  if (!FileExists(RealUz("BTMapVote1.u.uz"))) {
    GTEST_SKIP() << "SKIPPED: no real download files in '" SONORIFT_REAL_UZ "'";
  }
  for (const char* name : {"BTMapVote1.u", "ZeroPingPlus103.u"}) {
    SCOPED_TRACE(name);
    const Decoded decoded = Decode(ReadBytes(RealUz(std::string(name) + ".uz")));
    EXPECT_FALSE(decoded.damaged);
    EXPECT_TRUE(SameBytes(decoded.bytes, ReadBytes(RealUz(name))));
  }
  // The map of the 5678 kind, whose original is not published: as long as
  // its own tables say, opening with the package tag.
  const Decoded map = Decode(ReadBytes(RealUz("UTCredits.unr.uz")));
  EXPECT_FALSE(map.damaged);
  EXPECT_EQ(map.bytes.size(), 50284u);
  EXPECT_EQ(map.bytes.substr(0, 4), "\xC1\x83\x2A\x9E");
}

TEST(UzStreamTest, TheTestsEncoderWritesTheRealFilesAgain) {
  // The rules of the tests' encoder are those the real files were written
  // by: each is written again byte for byte from its package.
  if (!FileExists(RealUz("BTMapVote1.u.uz"))) {
    GTEST_SKIP() << "SKIPPED: no real download files in '" SONORIFT_REAL_UZ "'";
  }
  for (const char* name : {"BTMapVote1.u", "ZeroPingPlus103.u"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SameBytes(UzFile(ReadBytes(RealUz(name)), name, 1234), ReadBytes(RealUz(std::string(name) + ".uz"))));
  }
  const std::string map = Decode(ReadBytes(RealUz("UTCredits.unr.uz"))).bytes;
  EXPECT_TRUE(SameBytes(UzFile(map, "UTCredits.unr", 5678), ReadBytes(RealUz("UTCredits.unr.uz"))));
}

TEST(UzStreamTest, GivesBackWhatWasStoredWithEitherSignature) {
  // Runs of every length about the run-length stages' bounds (5, 255),
  // more than one block (262,144 bytes), a single byte value, and nothing.
  std::string runs;
  for (size_t length : {1, 4, 5, 6, 254, 255, 256, 259, 260, 261, 510, 1000}) runs += std::string(length, 'a' + static_cast<char>(length % 7)) + 'x';
  const std::vector<std::string> packages = {
      "", "A", std::string(7, '\0'), runs, Filler(300000, 5) + std::string(70000, '\x7F') + Filler(1000, 6),
      std::string(600000, 'z')};
  for (const uint32_t signature : {1234u, 5678u}) {
    for (size_t i = 0; i < packages.size(); ++i) {
      SCOPED_TRACE("signature " + std::to_string(signature) + ", package " + std::to_string(i));
      for (const size_t read_size : {size_t{1}, size_t{7}, size_t{65535}}) {
        if (read_size == 1 && packages[i].size() > 100000) continue;
        const Decoded decoded = Decode(UzFile(packages[i], "Foo.umx", signature), read_size);
        EXPECT_FALSE(decoded.damaged);
        EXPECT_TRUE(SameBytes(decoded.bytes, packages[i]));
      }
    }
  }
}

TEST(UzStreamTest, StopsDamagedAtEveryCutAndGivesOnlyWhatWasStored) {
  // Cut at every byte: the stream gives a prefix of the package at most,
  // and says it is damaged. (Bytes changed anywhere are the fuzzer's.)
  std::string runs;
  for (size_t length : {3, 5, 6, 9, 255, 300}) runs += std::string(length, 'r') + 's';
  const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(3000, 9) + runs + Filler(500, 8);
  for (const uint32_t signature : {1234u, 5678u}) {
    const std::string file = UzFile(package, "Foo.umx", signature);
    const size_t stream_at = UzHeaderBytes("Foo.umx", signature).size();
    for (size_t cut = stream_at; cut < file.size(); ++cut) {
      const Decoded decoded = Decode(file.substr(0, cut));
      EXPECT_TRUE(decoded.damaged) << "cut at " << cut;
      EXPECT_EQ(package.compare(0, decoded.bytes.size(), decoded.bytes), 0) << "cut at " << cut;
    }
  }
}

// A download file whose stream is the Huffman stage of bytes.
std::string WithCodesOf(const std::string& bytes, uint32_t signature) {
  return UzHeaderBytes("Foo.umx", signature) + UzHuffman(bytes);
}

TEST(UzStreamTest, TakesRunCountsOfFiveAndUpAndNoLess) {
  // After five equal bytes a count C gives C - 5 more: 5 gives none, and a
  // count below 5 is damage, in the final stage and in the inner one.
  const auto final_stage = [](const std::string& sorted_input) {
    return Decode(WithCodesOf(UzMoveToFront(UzBlockSort(sorted_input)), 1234));
  };
  Decoded decoded = final_stage(std::string("aaaaa\x05z", 7));
  EXPECT_FALSE(decoded.damaged);
  EXPECT_EQ(decoded.bytes, "aaaaaz");
  decoded = final_stage(std::string("aaaaa\x06z", 7));
  EXPECT_FALSE(decoded.damaged);
  EXPECT_EQ(decoded.bytes, "aaaaaaz");
  for (const char count : {'\x04', '\x00'}) {
    EXPECT_TRUE(final_stage(std::string("aaaaa", 5) + count + "z").damaged) << int{count};
  }
  // The inner stage: a count of the move-to-front stage's run of zeros.
  std::string package;
  for (int i = 0; i < 100; ++i) package += "abcdefgh";
  const std::string indexes = UzMoveToFront(UzBlockSort(UzRunLengths(package)));
  std::string runs = UzRunLengths(indexes);
  const size_t run = runs.find(std::string(5, '\0'));
  ASSERT_NE(run, std::string::npos);
  ASSERT_GT(static_cast<uint8_t>(runs[run + 5]), 5);
  EXPECT_TRUE(SameBytes(Decode(WithCodesOf(runs, 5678)).bytes, package));
  runs[run + 5] = '\x04';
  decoded = Decode(WithCodesOf(runs, 5678));
  EXPECT_TRUE(decoded.damaged);
  // Nothing of the block the count breaks is given.
  EXPECT_EQ(package.compare(0, decoded.bytes.size(), decoded.bytes), 0);
  EXPECT_EQ(decoded.bytes.size(), 0u);
  // Five equal codes at the very end, without their count.
  EXPECT_TRUE(Decode(WithCodesOf(indexes + std::string(5, '\0'), 5678)).damaged);
}

TEST(UzStreamTest, TakesTheInnerStagesLastFiveEqualCodesOnlyWithTheirCount) {
  // Sorted, "b", "az" k times and "a" ends its column with k + 1 "a"s:
  // the move-to-front stage's last k indexes are zeros. Four at the end
  // are whole; five want their count, even where it is 5 (no more).
  for (const int k : {4, 5}) {
    SCOPED_TRACE(k);
    std::string package = "b";
    for (int i = 0; i < k; ++i) package += "az";
    package += "a";
    const std::string indexes = UzMoveToFront(UzBlockSort(package));
    ASSERT_EQ(indexes.substr(indexes.size() - static_cast<size_t>(k)), std::string(static_cast<size_t>(k), '\0'));
    ASSERT_NE(indexes[indexes.size() - static_cast<size_t>(k) - 1], '\0');
    const std::string runs = UzRunLengths(indexes);
    const Decoded decoded = Decode(WithCodesOf(runs, 5678));
    EXPECT_FALSE(decoded.damaged);
    EXPECT_EQ(decoded.bytes, package);
    if (k == 5) {
      ASSERT_EQ(runs.back(), '\x05');
      EXPECT_TRUE(Decode(WithCodesOf(runs.substr(0, runs.size() - 1), 5678)).damaged);
    }
  }
}

// Bits, '0' and '1' in the order the decoder reads them, packed lowest bit
// first.
std::string PackedBits(const std::string& bits) {
  std::string bytes;
  for (size_t at = 0; at < bits.size(); at += 8) {
    uint8_t byte = 0;
    for (size_t bit = 0; bit < 8 && at + bit < bits.size(); ++bit) byte |= static_cast<uint8_t>((bits[at + bit] - '0') << bit);
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

// A leaf of a code tree: 0, then its byte, lowest bit first.
std::string LeafBits(int value) {
  std::string bits = "0";
  for (int bit = 0; bit < 8; ++bit) bits += static_cast<char>('0' + (value >> bit & 1));
  return bits;
}

TEST(UzStreamTest, TakesACodeTreeOf256LeavesAndNoMore) {
  // Every byte a leaf is what the real files hold: 255 nodes. A chain of
  // 256 nodes (257 leaves) is no tree of bytes.
  std::string bits = std::string(256, '1');
  for (int value = 0; value < 257; ++value) bits += LeafBits(value % 256);
  EXPECT_TRUE(Decode(UzHeaderBytes("Foo.umx", 1234) + std::string("\0\0\0\0", 4) + PackedBits(bits)).damaged);
}

TEST(UzStreamTest, FindsAStreamCutWithinItsLastCodeWhereThatCodeIsLong) {
  // A code tree that is a chain: the n-th leaf's code is n ones and a
  // zero, the last leaf's 39 ones. The stream's last byte takes the last
  // leaf, so that a cut of the file's last bytes leaves that code with
  // more bits than a table of the first bits finds, and still not whole.
  const std::string package = "the quick brown fox";
  const std::string stage = UzMoveToFront(UzBlockSort(package + "\xEE"));
  const uint8_t last = static_cast<uint8_t>(stage.back());
  std::vector<uint8_t> order;
  for (const char byte : stage) {
    const auto value = static_cast<uint8_t>(byte);
    if (value != last && std::find(order.begin(), order.end(), value) == order.end()) order.push_back(value);
  }
  for (int value = 0; order.size() < 39; ++value) {
    const auto unused = static_cast<uint8_t>(value);
    if (unused != last && stage.find(static_cast<char>(unused)) == std::string::npos) order.push_back(unused);
  }
  order.push_back(last);
  std::string bits;
  for (size_t leaf = 0; leaf + 1 < order.size(); ++leaf) bits += "1" + LeafBits(order[leaf]);
  bits += LeafBits(order.back());
  for (const char byte : stage) {
    const size_t leaf = static_cast<size_t>(std::find(order.begin(), order.end(), static_cast<uint8_t>(byte)) - order.begin());
    bits += std::string(leaf, '1') + (leaf + 1 < order.size() ? "0" : "");
  }
  std::string file = UzHeaderBytes("Foo.umx", 1234);
  AppendU32(file, static_cast<uint32_t>(stage.size()));
  file += PackedBits(bits);
  const Decoded whole = Decode(file);
  EXPECT_FALSE(whole.damaged);
  EXPECT_EQ(whole.bytes, package + "\xEE");
  for (size_t cut = 1; cut <= 4; ++cut) EXPECT_TRUE(Decode(file.substr(0, file.size() - cut)).damaged) << cut;
}

TEST(UzStreamTest, TakesACodeTreeOfOneLeafThatTakesNoBitsAByte) {
  // A tree of one leaf, the byte 0: each code is that byte, without a bit.
  // Thirteen zeros are a block of no bytes (its length, first and last
  // place 0, a column of one byte); twelve are a block cut short.
  const auto one_leaf = [](uint32_t count) {
    std::string stream;
    AppendU32(stream, count);
    return UzHeaderBytes("Foo.umx", 1234) + stream + std::string(2, '\0');
  };
  const Decoded decoded = Decode(one_leaf(13));
  EXPECT_FALSE(decoded.damaged);
  EXPECT_EQ(decoded.bytes, "");
  EXPECT_TRUE(Decode(one_leaf(12)).damaged);
  // A block of no bytes ends the stream: one more byte after it, or any
  // number of such blocks, is damage. The most codes a count states,
  // 4,294,967,295, would be some 330 million blocks of no bytes from a
  // file of 12 bytes; it ends at the second.
  for (const uint32_t count : {14u, 26u, 13000u, 4294967295u}) {
    EXPECT_TRUE(Decode(one_leaf(count)).damaged) << count;
  }
}

TEST(UzStreamTest, TakesABlockOfNoBytesOnlyAtTheEnd) {
  // A package's blocks, and a block of no bytes (length, first and last
  // place 0, a column of one byte) after them or before them.
  const std::string package = Filler(300000, 7);
  const std::string sorted = UzBlockSort(UzRunLengths(package));
  const std::string empty_block(13, '\0');
  for (const uint32_t signature : {1234u, 5678u}) {
    SCOPED_TRACE(signature);
    const auto file = [&](const std::string& blocks) { return UzFileOfBlocks(blocks, "Foo.umx", signature); };
    const Decoded at_end = Decode(file(sorted + empty_block));
    EXPECT_FALSE(at_end.damaged);
    EXPECT_TRUE(SameBytes(at_end.bytes, package));
    for (const std::string& blocks : {empty_block + sorted, sorted.substr(0, 12 + 0x40000 + 1) + empty_block +
                                                                sorted.substr(12 + 0x40000 + 1)}) {
      const Decoded decoded = Decode(file(blocks));
      EXPECT_TRUE(decoded.damaged);
      EXPECT_EQ(package.compare(0, decoded.bytes.size(), decoded.bytes), 0);
      EXPECT_LT(decoded.bytes.size(), package.size());
    }
  }
}

TEST(UzStreamTest, TakesCodesThatEndAtTheLastBitOfTheStream) {
  // Packages of 1 to 64 bytes: the last code of about one stream in eight
  // ends on the last bit of its last byte, with no padding after it.
  for (size_t size = 1; size <= 64; ++size) {
    const std::string package = Filler(size, static_cast<uint32_t>(size));
    const Decoded decoded = Decode(UzFile(package, "Foo.umx", 1234));
    EXPECT_FALSE(decoded.damaged) << size;
    EXPECT_EQ(decoded.bytes, package) << size;
  }
}

TEST(UzStreamTest, TakenUpAtEveryPointGivesWhatItGivesFromItsFirstByte) {
  // Five blocks and more of the block sort, runs among them; then the same
  // stream cut, and with a byte changed, after each point: taken up at a
  // point, a stream gives the bytes and the damage it gives decoded whole.
  std::string package = std::string("\xC1\x83\x2A\x9E", 4);
  for (int part = 0; part < 6; ++part) package += Filler(200000, 20 + part) + std::string(1000 * part + 7, 'q');
  for (const uint32_t signature : {1234u, 5678u}) {
    SCOPED_TRACE(signature);
    const std::string stream = StreamOf(UzFile(package, "Foo.umx", signature));
    const Noted whole = DecodeNoting(stream, signature);
    ASSERT_FALSE(whole.decoded.damaged);
    ASSERT_TRUE(SameBytes(whole.decoded.bytes, package));
    // The start of each block, and the stream's end.
    ASSERT_GE(whole.points.size(), 6u);
    for (size_t i = 0; i < whole.points.size(); ++i) {
      const UzResumePoint& point = whole.points[i];
      SCOPED_TRACE("the point of block " + std::to_string(point.block));
      EXPECT_EQ(point.block, i);
      const Decoded resumed = DecodeFrom(stream, signature, point);
      EXPECT_FALSE(resumed.damaged);
      EXPECT_TRUE(SameBytes(resumed.bytes, package.substr(static_cast<size_t>(point.package_offset))));
      // A point whose bits are not those of the stream there fits another
      // stream: damaged at once.
      if (point.check_bits > 0) {
        UzResumePoint misfit = point;
        misfit.next_bits ^= 1u << (point.check_bits - 1);
        const Decoded taken_up = DecodeFrom(stream, signature, misfit);
        EXPECT_TRUE(taken_up.damaged);
        EXPECT_EQ(taken_up.bytes, "");
      }

      const size_t at = static_cast<size_t>(UzStream::ResumeByte(point));
      std::vector<std::string> damaged;
      for (const size_t past : {size_t{5}, size_t{200}, size_t{40000}}) {
        if (at + past >= stream.size()) continue;
        damaged.push_back(stream.substr(0, at + past));
        damaged.push_back(stream);
        damaged.back()[at + past] ^= 0x24;
      }
      for (const std::string& bad : damaged) {
        const Noted from_start = DecodeNoting(bad, signature);
        const Decoded from_point = DecodeFrom(bad, signature, point);
        EXPECT_EQ(from_point.damaged, from_start.decoded.damaged);
        ASSERT_GE(from_start.decoded.bytes.size(), static_cast<size_t>(point.package_offset));
        EXPECT_TRUE(SameBytes(from_point.bytes, from_start.decoded.bytes.substr(static_cast<size_t>(point.package_offset))));
      }
    }
  }
}

TEST(UzStreamTest, TakenUpAtAPointOnAByteBoundaryReadsItsFirstBitAsItStands) {
  // A point whose first bit is the lowest of a byte, and 0: taken up there,
  // the stream reads the byte whole, none of its bits dropped or set. The
  // packages are tried until one has such a point.
  int found = 0;
  for (uint32_t seed = 0; seed < 64 && found < 2; ++seed) {
    const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(300000 + 37 * seed, 50 + seed);
    const uint32_t signature = seed % 2 == 0 ? 1234 : 5678;
    const std::string stream = StreamOf(UzFile(package, "Foo.umx", signature));
    const Noted whole = DecodeNoting(stream, signature);
    for (const UzResumePoint& point : whole.points) {
      if (point.bit_offset % 8 != 0 || (point.next_bits & 1) != 0 || point.package_offset == 0) continue;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", the point of block " + std::to_string(point.block));
      ++found;
      const Decoded resumed = DecodeFrom(stream, signature, point);
      EXPECT_FALSE(resumed.damaged);
      EXPECT_TRUE(SameBytes(resumed.bytes, package.substr(static_cast<size_t>(point.package_offset))));
    }
  }
  EXPECT_GE(found, 2);
}

TEST(UzStreamTest, TakenUpAtAPointWithinARunGoesOnWithTheRun) {
  // The final run-length stage: five equal bytes and their count, cut by
  // the end of the first block (262,144 bytes of that stage) after one to
  // five of them, and before the count.
  for (size_t before = 1; before <= 6; ++before) {
    const std::string package = Filler(0x40000 - before, 31) + std::string(300, 'z') + Filler(2000, 32);
    for (const uint32_t signature : {1234u, 5678u}) {
      SCOPED_TRACE(std::to_string(before) + " bytes of the run's encoding in the first block, signature " +
                   std::to_string(signature));
      const std::string stream = StreamOf(UzFile(package, "Foo.umx", signature));
      const Noted whole = DecodeNoting(stream, signature);
      ASSERT_GE(whole.points.size(), 2u);
      const UzResumePoint& point = whole.points[1];
      // Within the five; after them, with their count, the run is over.
      EXPECT_EQ(point.last, 'z');
      EXPECT_EQ(point.run, before <= 5 ? before : 0u);
      const Decoded resumed = DecodeFrom(stream, signature, point);
      EXPECT_FALSE(resumed.damaged);
      EXPECT_TRUE(SameBytes(resumed.bytes, package.substr(static_cast<size_t>(point.package_offset))));
    }
  }
  // The inner one (5678): move-to-front indices 0, the same byte again and
  // again, that run from the end of the first block's column into the
  // second block's header, whose length's first two bytes are that byte.
  // With the byte three times at the column's end, the point stands after
  // two indices 0 of the five; with it six times, after the five, before
  // their count; thirty times, with two of the count's repeats to come.
  const struct {
    size_t at_the_end;
    uint8_t inner_run;
    uint32_t inner_repeats;
  } inner_runs[] = {{3, 2, 0}, {6, 5, 0}, {30, 0, 2}};
  for (const auto& [at_the_end, inner_run, inner_repeats] : inner_runs) {
    SCOPED_TRACE(std::to_string(at_the_end) + " of the byte at the first column's end");
    const std::string first_column = Filler(5000 - at_the_end, 33) + std::string(at_the_end, '\x05');
    const std::string blocks = UzBlock(static_cast<uint32_t>(first_column.size() - 1), 7, 9, first_column) +
                               UzBlock(0x0505, 4, 11, Filler(0x0505 + 1, 34));
    const std::string stream = StreamOf(UzFileOfBlocks(blocks, "Foo.umx", 5678));
    const Noted whole = DecodeNoting(stream, 5678);
    ASSERT_GE(whole.points.size(), 2u);
    const UzResumePoint& point = whole.points[1];
    EXPECT_EQ(point.inner_last, 0);
    EXPECT_EQ(point.inner_run, inner_run);
    EXPECT_EQ(point.inner_repeats, inner_repeats);
    const Decoded resumed = DecodeFrom(stream, 5678, point);
    EXPECT_EQ(resumed.damaged, whole.decoded.damaged);
    EXPECT_TRUE(SameBytes(resumed.bytes, whole.decoded.bytes.substr(static_cast<size_t>(point.package_offset))));
  }
}

TEST(UzStreamTest, ReadsTheHeaderOfEitherSignatureAndNoOther) {
  const auto stream_at = [](const std::string& bytes) -> int {
    const auto header = ReadUzHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return header ? static_cast<int>(header->stream_at) : -1;
  };
  const std::string name13 = "BTMapVote1.u";
  EXPECT_EQ(stream_at(UzHeaderBytes(name13, 1234) + "rest"), 4 + 1 + 13);
  EXPECT_EQ(stream_at(UzHeaderBytes(name13, 5678)), 4 + 1 + 13);
  // A name of 100 bytes: its length takes two bytes.
  EXPECT_EQ(stream_at(UzHeaderBytes(std::string(99, 'n'), 1234)), 4 + 2 + 100);
  // The longest name taken: 1,024 units, of either kind.
  EXPECT_EQ(stream_at(UzHeaderBytes(std::string(1023, 'n'), 1234)), 4 + 2 + 1024);
  EXPECT_EQ(stream_at(std::string("\xD2\x04\0\0\xC0\x10", 6) + std::string(2046, 'n') + std::string(2, '\0')),
            4 + 2 + 2048);
  EXPECT_EQ(stream_at(UzHeaderBytes(std::string(1024, 'n'), 1234)), -1);
  // UTF-16: a negative length, in units.
  EXPECT_EQ(stream_at(std::string("\xD2\x04\0\0\x83", 5) + std::string("a\0b\0\0\0", 6)), 4 + 1 + 6);
  const struct {
    std::string bytes;
    const char* why;
  } not_headers[] = {
      {std::string("\xD3\x04\0\0\x02x\0", 7), "another signature"},
      {std::string("\x2E\x16\0\0\x02xy", 7), "a name without its NUL"},
      {std::string("\xD2\x04\0\0\x00", 5), "a name of no units"},
      {std::string("\xD2\x04\0\0\x05x\0", 7), "a name cut short"},
      {std::string("\xD2\x04\0\0\x83x\0\0", 8), "a UTF-16 name cut short"},
      {std::string("\xD2\x04\0\0\x83\0\0\0\0x\0", 11), "a UTF-16 name whose last unit is not NUL"},
      {std::string("\xD2\x04\0\0\x82x\0\0\x01", 9), "a UTF-16 name whose last unit is U+0100"},
      {std::string("\x2E\x16\0\0\x81\0\x02", 7), "a UTF-16 name whose one unit is U+0200"},
      {std::string("\xD2\x04\0\0\x81\0\xFF", 7), "a UTF-16 name whose one unit is U+FF00"},
      {std::string("\xD2\x04\0\0\x40\x11", 6) + std::string(1088, '\0'), "a name of 1,088 units"},
      {std::string("\xD2\x04\0\0\xC0\x80\x80\x80\x80\x01", 10), "a length of six bytes"},
      {std::string("\xD2\x04\0", 3), "a file of three bytes"},
  };
  for (const auto& [bytes, why] : not_headers) EXPECT_EQ(stream_at(bytes), -1) << why;
  // The signature alone, in memory of its own size (the sanitizers see a
  // read past it), and in memory that goes on with a name's length and a
  // name: nothing past the 4 bytes given is read.
  for (const char* signature : {"\xD2\x04\0\0", "\x2E\x16\0\0"}) {
    const std::vector<uint8_t> alone(signature, signature + 4);
    EXPECT_FALSE(ReadUzHeader(alone.data(), alone.size()));
    const std::vector<uint8_t> going_on = {alone[0], alone[1], 0, 0, 0x01, 0x00};
    EXPECT_FALSE(ReadUzHeader(going_on.data(), 4));
    EXPECT_TRUE(ReadUzHeader(going_on.data(), going_on.size()));
  }
  // A length whose next byte lies past the file's end, where memory goes
  // on with what would make a header: nothing past the end is read.
  const std::string cut = std::string("\xD2\x04\0\0\x41\x00\x00", 7);
  for (size_t size = 5; size < cut.size(); ++size) {
    EXPECT_FALSE(ReadUzHeader(reinterpret_cast<const uint8_t*>(cut.data()), size)) << size;
  }
  EXPECT_TRUE(ReadUzHeader(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()));
}

TEST(PackageSourceTest, ReadsAnyOtherFileAsItStandsWithTheSameReads) {
  // The first read is the scan's first read, moved: no read more, none
  // fewer, nothing read at all from a file of size 0, and no far read.
  // None opens with a download file's signature: a file too short to
  // hold one, one whose fourth byte differs, one that holds a download
  // file past its first byte.
  const std::string cases[] = {"",
                               Filler(10 * ScanBufferSize + 5),
                               "\xD2\x04",
                               std::string("\x2E\x16\0", 3),
                               std::string("\xD2\x04\0\x01", 4) + UzHeaderBytes("Foo.umx", 1234).substr(4) + Filler(1000),
                               "x" + UzFile(Filler(1000), "Foo.umx", 5678)};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    MemorySource direct(bytes, ScanBufferSize);
    EXPECT_FALSE(FindModuleIn(direct).has_value());
    MemorySource file(bytes, ScanBufferSize);
    PackageSource package(file);
    EXPECT_FALSE(FindModuleIn(package).has_value());
    EXPECT_EQ(package.Form(), PackageForm::Plain);
    EXPECT_EQ(file.reads, direct.reads);
    EXPECT_EQ(file.size_queries, direct.size_queries);
    EXPECT_EQ(file.far_reads, 0);
    EXPECT_EQ(file.position, bytes.size());
  }
  // A first read shorter than a header, of a file that opens with no
  // signature: no far read for the rest of a header it can't have.
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{100}}) {
    SCOPED_TRACE(piece);
    MemorySource file(Filler(5000, 4), piece);
    PackageSource package(file);
    EXPECT_FALSE(FindModuleIn(package).has_value());
    EXPECT_EQ(package.Form(), PackageForm::Plain);
    EXPECT_EQ(file.far_reads, 0);
  }
  // Its first read handed on in pieces, then the file's own reads.
  const std::string plain = Filler(3 * ScanBufferSize / 2, 7);
  MemorySource in_pieces(plain, ScanBufferSize);
  PackageSource piecewise(in_pieces);
  ASSERT_EQ(piecewise.BytesLeft(), static_cast<int64_t>(plain.size()));
  std::string read;
  std::vector<uint8_t> piece(1000);
  while (read.size() <= plain.size()) {
    const size_t count = piecewise.Read(piece.data(), piece.size());
    if (count == 0) break;
    read.append(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(count));
  }
  EXPECT_TRUE(SameBytes(read, plain));
  // A module in the file is found where it stands.
  const std::string bytes = Filler(300000) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  MemorySource file(bytes, 4096);
  PackageSource package(file);
  const auto match = FindModuleIn(package);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->tag_position, 300000);
  EXPECT_EQ(file.far_reads, 0);
}

TEST(PackageSourceTest, FindsTheModuleOfADownloadFileInTheDecodedPackage) {
  // In reads of any size, the first short too: a header cut by the first
  // read is read whole by a far read.
  const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(400000) +
                              FakeModule(ModuleKind::ImpulseTracker, 5000) + Filler(300);
  for (const uint32_t signature : {1234u, 5678u}) {
    const std::string file_bytes = UzFile(package, "Foo.umx", signature);
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{100}, ScanBufferSize}) {
      SCOPED_TRACE(std::to_string(signature) + ", reads of " + std::to_string(piece));
      MemorySource file(file_bytes, piece);
      PackageSource source(file);
      const auto match = FindModuleIn(source);
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(source.Form(), PackageForm::Download);
      EXPECT_EQ(match->tag_position, 400004);
    }
  }
}

TEST(PackageSourceTest, GivesTheChecksTheDecodedPackagesSizeAndFarBytes) {
  // An MP3 whose tag ends past the scan's first read: its check reads the
  // audio there and asks where the package ends, which only decoding it
  // whole tells; then a ProTracker module past it, which asks for its
  // size as well. Each is found in its package, stored, where it is in
  // the package given plain.
  const std::string mp3 = std::string("ID3\x03\0\0\0\x20\0\0", 10) + Filler(0x80000) +
                          MpegFrames(FramesThatProveAudio) + Filler(500, 3);
  const std::string packages[] = {
      std::string("\xC1\x83\x2A\x9E", 4) + Filler(3000) + mp3 + Filler(1000, 2),
      std::string("\xC1\x83\x2A\x9E", 4) + Filler(3000) + FakeModule(ModuleKind::ProTracker, 20000) + Filler(100000, 2),
      // A check that reads far into a package that ends before its bytes.
      std::string("\xC1\x83\x2A\x9E", 4) + Filler(3000) + mp3.substr(0, 0x60000),
  };
  for (const std::string& package : packages) {
    MemorySource plain(package, ScanBufferSize);
    const auto expected = FindModuleIn(plain);
    MemorySource file(UzFile(package, "Foo.umx", 1234), ScanBufferSize);
    PackageSource source(file);
    const auto match = FindModuleIn(source);
    ASSERT_EQ(match.has_value(), expected.has_value());
    if (match) {
      EXPECT_EQ(match->tag_position, expected->tag_position);
      EXPECT_EQ(match->signature, expected->signature);
    }
  }
}

TEST(PackageSourceTest, TellsTheChecksWhereTheDecodedPackageEndsAndWhatItHolds) {
  const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(700000, 4) + std::string(5000, 'z') + Filler(9, 5);
  const int64_t size = static_cast<int64_t>(package.size());
  for (const uint32_t signature : {1234u, 5678u}) {
    SCOPED_TRACE(signature);
    MemorySource file(UzFile(package, "Foo.umx", signature), 5000);
    PackageSource source(file);
    ASSERT_EQ(source.BytesLeft(), UnknownSize);
    std::vector<uint8_t> read(1000);
    ASSERT_EQ(source.Read(read.data(), read.size()), 1000u);
    EXPECT_EQ(std::string(read.begin(), read.end()), package.substr(0, 1000));
    // Ahead of the scan, in order and out of it; then its end.
    EXPECT_TRUE(source.HoldsUpTo(500));
    EXPECT_TRUE(source.HoldsUpTo(300000));
    const uint8_t* bytes = source.ReadAt(600000, 3000);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, bytes + 3000), package.substr(600000, 3000));
    bytes = source.ReadAt(2000, 10);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, bytes + 10), package.substr(2000, 10));
    EXPECT_TRUE(source.HoldsUpTo(size));
    EXPECT_FALSE(source.HoldsUpTo(size + 1));
    EXPECT_EQ(source.WholeSize(), size);
    // Once its end is known, a module may still reach it exactly.
    EXPECT_TRUE(source.HoldsUpTo(size));
    EXPECT_FALSE(source.HoldsUpTo(size + 1));
    bytes = source.ReadAt(size - 10, 10);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, bytes + 10), package.substr(package.size() - 10));
    EXPECT_EQ(source.ReadAt(size - 9, 10), nullptr);
    // Past the end, whether the far stream is behind or ahead.
    EXPECT_EQ(source.ReadAt(size + 100, 10), nullptr);
    ASSERT_NE(source.ReadAt(5, 10), nullptr);
    EXPECT_EQ(source.ReadAt(size + 1, 1), nullptr);
    // The scan's own reads go on where they were.
    ASSERT_EQ(source.Read(read.data(), read.size()), 1000u);
    EXPECT_EQ(std::string(read.begin(), read.end()), package.substr(1000, 1000));
  }
}

TEST(PackageSourceTest, TellsWhereTheDecodedPackageEndsAfterLookingPartOfTheWayAhead) {
  // A check that has looked ahead to a point, then asks where the package
  // ends: the look ahead goes on from that point, megabytes of it, to the
  // end and no further.
  const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(3000000, 6) + Filler(7, 7);
  const int64_t size = static_cast<int64_t>(package.size());
  MemorySource file(UzFile(package, "Foo.umx", 1234), ScanBufferSize);
  PackageSource source(file);
  ASSERT_EQ(source.BytesLeft(), UnknownSize);
  EXPECT_TRUE(source.HoldsUpTo(200000));
  EXPECT_EQ(source.WholeSize(), size);
  EXPECT_TRUE(source.HoldsUpTo(size));
  EXPECT_FALSE(source.HoldsUpTo(size + 1));
  const uint8_t* bytes = source.ReadAt(size - 7, 7);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, bytes + 7), package.substr(package.size() - 7));
}

}  // namespace
