// Bytes changed a little, for the tests' cases of each check.
#include "tests/builders/byte_edits.h"

#include "tests/builders/umx_builder.h"

// Growth pads with 'x', which also fills a gap between the old end and offset: With("ab", 4, "Z")
// gives "abxxZ".
std::string With(std::string bytes, size_t offset, const std::string& text) {
  if (bytes.size() < offset + text.size()) bytes.resize(offset + text.size(), 'x');
  bytes.replace(offset, text.size(), text);
  return bytes;
}

// at() throws std::out_of_range for a position past the end, where With would grow the string.
std::string Set(std::string bytes, size_t at, int byte) {
  bytes.at(at) = static_cast<char>(byte);
  return bytes;
}

std::string Inserted(std::string bytes, size_t at, const std::string& text) {
  return bytes.insert(at, text);
}

std::string Longer(const std::string& bytes, size_t count) { return bytes + Filler(count, 9); }

// count may be at most bytes.size(): beyond it the unsigned difference wraps and substr gives the
// whole string back.
std::string Shorter(const std::string& bytes, size_t count) {
  return bytes.substr(0, bytes.size() - count);
}

std::string U16Bytes(uint32_t value) {
  std::string bytes;
  AppendU16(bytes, value);
  return bytes;
}

std::string U32Bytes(uint32_t value) {
  std::string bytes;
  AppendU32(bytes, value);
  return bytes;
}

std::string Smallest(ModuleKind kind) { return FakeModule(kind, FakeModuleSize(kind)); }
