// ID3v2 tags written by the tests, in the layouts that no tagger in Debian
// writes: version 2.2, an extended header, unsynchronisation and a
// footer. Each carries a title, an artist and an album, for a tagger to
// read back, in ISO 8859-1 (where 'ÿ' is the byte 0xFF).
#pragma once

#include <string>

// A tag of version with flags: its header, then body as given.
std::string Id3v2Tag(int version, int flags, const std::string& body);

// The first tag of bytes, as its header gives its length: the header, the
// body and, where the flags say there is one, the footer.
std::string FirstId3v2Tag(const std::string& bytes);

struct TagText {
  std::string title;
  std::string artist;
  std::string album;
};

// Version 2.2: frames of three-letter names and three-byte sizes.
std::string Id3v22Tag(const TagText& text);

// Version 2.3 with its body unsynchronised: each 0xFF byte that a 0x00 or
// a byte from 0xE0 up follows gets a 0x00 after it.
std::string UnsynchronisedId3v23Tag(const TagText& text);

// Version 2.4 with an extended header (the tag is an update) and a footer.
std::string Id3v24TagWithExtendedHeaderAndFooter(const TagText& text);
