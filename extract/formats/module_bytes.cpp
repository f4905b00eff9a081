// Reading a module for its check: bytes at hand or from the file, and
// the lengths a table of records sums to.
#include "extract/formats/module_bytes.h"

bool Holds(const ModuleBytes& module, int64_t count) {
  if (module.size != UnknownSize) return count <= module.size;
  if (count <= static_cast<int64_t>(module.at_hand_size)) return true;
  return module.source != nullptr && module.source->HoldsUpTo(module.start + count);
}

int64_t SizeOf(const ModuleBytes& module) {
  if (module.size != UnknownSize || module.source == nullptr) return module.size;
  return module.source->WholeSize() - module.start;
}

const uint8_t* BytesAt(const ModuleBytes& module, int64_t offset, size_t count) {
  const int64_t wanted = static_cast<int64_t>(count);
  if (offset < 0) return nullptr;
  // Where the size is unknown, the far read tells whether the bytes are there.
  if (module.size != UnknownSize && (wanted > module.size || offset > module.size - wanted)) return nullptr;
  if (static_cast<uint64_t>(offset) + count <= module.at_hand_size) return module.at_hand + offset;
  if (module.source == nullptr || count > MostBytesAtOnce) return nullptr;
  return module.source->ReadAt(module.start + offset, count);
}

int64_t SumOfLengths(const ModuleBytes& module, int64_t offset, size_t count, size_t record_size,
                     size_t at) {
  const uint8_t* records = BytesAt(module, offset, count * record_size);
  if (records == nullptr) return -1;
  int64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += LittleEndian32(records + i * record_size + at);
  return sum;
}
