// Bytes changed a little: a module with a byte set, a text written over
// it, bytes put in, or bytes of filler added or taken off its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/builders/test_files.h"

// bytes with text written at offset, grown to hold it.
std::string With(std::string bytes, size_t offset, const std::string& text);

std::string Set(std::string bytes, size_t at, int byte);

std::string Inserted(std::string bytes, size_t at, const std::string& text);

// bytes with count more bytes of filler after them, or count fewer.
std::string Longer(const std::string& bytes, size_t count);
std::string Shorter(const std::string& bytes, size_t count);

// value's two or four bytes, least significant first.
std::string U16Bytes(uint32_t value);
std::string U32Bytes(uint32_t value);

// The smallest fake module of a kind, every byte of it counted by its check.
std::string Smallest(ModuleKind kind);
