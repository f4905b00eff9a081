// What confirms a tag, format by format: the parts of a header that every
// intact module of the format has, read from the format's own layout, and
// that the pictures, sounds, code and maps of a package don't have by
// chance. The signature table (scan.cpp) hangs one under each row whose tag
// alone is too weak; the first three formats have none.
#pragma once

#include "extract/extract.h"

// ProTracker and its kin: each of the 31 sample headers has a finetune of
// -16 to 15 (a signed byte, or its low half) and a volume of 0 to 64; the
// song has 1 to 128 orders, each of
// the 128 entries names a pattern below 128, and the patterns the song
// plays fit in the file after the header.
bool IsProTrackerModule(const ModuleBytes& module);
inline constexpr HeaderCheck ProTrackerModule = {1084, IsProTrackerModule};

// Scream Tracker II: the tracker's name is followed by an end-of-text byte
// and the file type 2, a module (1 is a song without samples); the sample
// headers, the order list and the patterns fit in the file.
bool IsScreamTracker2Module(const ModuleBytes& module);
inline constexpr HeaderCheck ScreamTracker2Module = {34, IsScreamTracker2Module};

// Farandole Composer: the song name ends in CR LF and an end-of-text byte;
// the patterns begin after the song text and the order block, and they fit
// in the file.
bool IsFarandoleModule(const ModuleBytes& module);
inline constexpr HeaderCheck FarandoleModule = {98, IsFarandoleModule};

// MultiTracker: 1 to 32 channels, 0 to 64 beats per track, a last order
// up to 127, 32 pan positions of 0 to 15, and the sample headers, orders,
// tracks, pattern table, comment and samples fit in the file.
bool IsMultiTrackerModule(const ModuleBytes& module);
inline constexpr HeaderCheck MultiTrackerModule = {66, IsMultiTrackerModule};

// UltraTracker: the format's version follows the tag ('1' to '4'); at most
// 32 channels; the text, sample headers, orders and pan positions fit in
// the file.
bool IsUltraTrackerModule(const ModuleBytes& module);
inline constexpr HeaderCheck UltraTrackerModule = {48, IsUltraTrackerModule};

// Ogg Vorbis: the stream's first page (version 0, beginning of stream),
// which holds the Vorbis identification header alone, whole and intact
// under its checksum.
bool IsVorbisStreamStart(const ModuleBytes& module);
inline constexpr HeaderCheck VorbisStreamStart = {58, IsVorbisStreamStart};

// Composer 669 and its extended form: at most 64 samples and 128 patterns,
// a loop order below 128; each of the 128 orders names a pattern or is
// 0xFE or 0xFF, with a tempo of 1 to 15 where it names a pattern (at most
// 15 elsewhere) and a break below 64; the samples and patterns fit in the
// file.
bool IsComposer669Module(const ModuleBytes& module);
inline constexpr HeaderCheck Composer669Module = {497, IsComposer669Module};

// MP3 behind an ID3v2 tag: a tag of version 2 to 4 (revision below 0xFF,
// the low four flags clear, a size of four 7-bit bytes), and an MPEG audio
// frame header where the tag ends.
bool IsTaggedMp3(const ModuleBytes& module);
inline constexpr HeaderCheck TaggedMp3 = {10, IsTaggedMp3};

// Whether four bytes are a valid MPEG audio frame header: the 11-bit sync,
// and no reserved version, layer, bitrate, sample rate or emphasis.
bool IsMpegAudioFrameHeader(const uint8_t* header);

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection, starting
// at 0), over its bytes with the checksum field counted as zeros.
uint32_t OggPageChecksum(const uint8_t* page, size_t size);
