// Small but complete songs in the tracker formats that no free package
// ships, written by the tests themselves: each has a title, one looped
// sample and a few bars of notes, and a player loads and plays it.
#pragma once

#include <string>

std::string ScreamTracker2Song();
std::string FarandoleSong();
std::string MultiTrackerSong();
std::string UltraTrackerSong();
// Marked "if", or "JN" in the extended form.
std::string Composer669Song(bool extended);

// The title every song carries.
constexpr const char* SongTitle = "SonoRifter Test";
