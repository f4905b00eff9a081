// The tests' own ID3v2 tags, byte by byte as the format lays them out.
#include "tests/builders/id3_tags.h"

#include <cstdint>

namespace {

// A size in four bytes of 7 bits, high first.
std::string SevenBitSize(size_t size) {
  return {static_cast<char>(size >> 21 & 0x7F), static_cast<char>(size >> 14 & 0x7F),
          static_cast<char>(size >> 7 & 0x7F), static_cast<char>(size & 0x7F)};
}

std::string BigEndian(size_t value, int bytes) {
  std::string out;
  for (int byte = bytes - 1; byte >= 0; --byte) out += static_cast<char>(value >> (8 * byte) & 0xFF);
  return out;
}

// A text frame's data: the encoding, ISO 8859-1, then the text.
std::string TextData(const std::string& text) { return '\0' + text; }

// The header of a tag of version with flags and a body of size bytes, or
// with "3DI" its footer.
std::string TagHeader(const char* mark, int version, int flags, size_t size) {
  return std::string(mark) + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
         SevenBitSize(size);
}

}  // namespace

std::string Id3v2Tag(int version, int flags, const std::string& body) {
  return TagHeader("ID3", version, flags, body.size()) + body;
}

std::string FirstId3v2Tag(const std::string& bytes) {
  size_t size = 0;
  for (int at = 6; at < 10; ++at) size = size << 7 | (static_cast<uint8_t>(bytes.at(at)) & 0x7F);
  const bool footer = (static_cast<uint8_t>(bytes.at(5)) & 0x10) != 0;
  return bytes.substr(0, 10 + size + (footer ? 10 : 0));
}

std::string Id3v22Tag(const TagText& text) {
  std::string body;
  for (const auto& [name, value] : {std::pair{"TT2", text.title}, {"TP1", text.artist}, {"TAL", text.album}}) {
    const std::string data = TextData(value);
    body += name + BigEndian(data.size(), 3) + data;
  }
  body += std::string(64, '\0');  // Padding.
  return Id3v2Tag(2, 0, body);
}

std::string UnsynchronisedId3v23Tag(const TagText& text) {
  std::string frames;
  for (const auto& [name, value] : {std::pair{"TIT2", text.title}, {"TPE1", text.artist}, {"TALB", text.album}}) {
    const std::string data = TextData(value);
    frames += name + BigEndian(data.size(), 4) + std::string(2, '\0') + data;
  }
  std::string body;
  for (size_t i = 0; i < frames.size(); ++i) {
    body += frames[i];
    const bool false_sync = i + 1 == frames.size() || frames[i + 1] == '\0' ||
                            static_cast<uint8_t>(frames[i + 1]) >= 0xE0;
    if (static_cast<uint8_t>(frames[i]) == 0xFF && false_sync) body += '\0';
  }
  body += std::string(32, '\0');  // Padding.
  return Id3v2Tag(3, 0x80, body);
}

std::string Id3v24TagWithExtendedHeaderAndFooter(const TagText& text) {
  // The extended header: its whole size, one flag byte, the update flag,
  // and that flag's data, none (a length of 0).
  std::string body = SevenBitSize(7) + "\x01\x40" + '\0';
  for (const auto& [name, value] : {std::pair{"TIT2", text.title}, {"TPE1", text.artist}, {"TALB", text.album}}) {
    const std::string data = TextData(value);
    body += name + SevenBitSize(data.size()) + std::string(2, '\0') + data;
  }
  // No padding: a tag with a footer has none.
  return Id3v2Tag(4, 0x50, body) + TagHeader("3DI", 4, 0x50, body.size());
}
