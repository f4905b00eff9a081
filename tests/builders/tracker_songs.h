// Small but complete songs in the tracker formats that no free package
// ships, written by the tests themselves as each tracker lays its files
// out. Every optional part is filled (a song text or comment where the
// format has one, several named samples, several patterns and orders), so
// that a player that reads a field from the wrong place tells: each song
// carries the facts it was written with, for the player to read back.
#pragma once

#include <string>
#include <vector>

// What a song was written with, in the terms a player reports it.
struct SongFacts {
  std::string type;
  std::string title;
  // The song text or comment, its lines joined by '\n'; "" for a format
  // without one.
  std::string message;
  int channels = 0;
  int orders = 0;
  int patterns = 0;
  // The sample slots the format has, and the names of the first ones.
  int samples = 0;
  std::vector<std::string> sample_names;
};

struct TrackerSong {
  std::string bytes;
  SongFacts facts;
};

TrackerSong ScreamTracker2Song();
TrackerSong FarandoleSong();
TrackerSong MultiTrackerSong();
// version is '1' to '4': sample headers grow by two bytes from '4' on, and
// channels have pan positions from '3' on.
TrackerSong UltraTrackerSong(char version);
// Marked "if", or "JN" in the extended form.
TrackerSong Composer669Song(bool extended);

// The title every song carries.
constexpr const char* SongTitle = "SonoRifter Test";
