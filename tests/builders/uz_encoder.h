// The tests' own writer of server download files (.uz), by the rules the
// real files were written by: the package stored with either signature, so
// that a test can hold the tool's reading of a .uz to a package it knows.
#pragma once

#include <cstdint>
#include <string>

// The download file of package, storing name (its stored name, without the
// NUL) and the signature 1234 (four stages) or 5678 (five, with a second
// run-length stage).
std::string UzFile(const std::string& package, const std::string& name, uint32_t signature);
// The download file whose block sort stage gives blocks (each a length,
// first and last place, and a column), for tests that write blocks of
// their own.
std::string UzFileOfBlocks(const std::string& blocks, const std::string& name, uint32_t signature);

// A block of the block sort written by hand: its length, first and last
// place, and its column (length + 1 bytes for a sound block).
std::string UzBlock(uint32_t length, uint32_t first, uint32_t last, const std::string& column);

// The stages one at a time, for tests that damage one of them.
std::string UzRunLengths(const std::string& bytes);
std::string UzBlockSort(const std::string& bytes);
std::string UzMoveToFront(const std::string& bytes);
std::string UzHuffman(const std::string& bytes);
// The header: the signature and the stored name.
std::string UzHeaderBytes(const std::string& name, uint32_t signature);
