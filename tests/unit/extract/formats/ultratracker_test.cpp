// UltraTracker's check on its edges: what it accepts, and a byte off.
#include "extract/formats/ultratracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builders/format_cases.h"

namespace {

// Builds byte strings by editing one smallest UltraTracker module and hands them to a shared
// checker with the verdict due for each. Accepted and refused cases mostly stand in pairs a byte
// or a version apart, so a bound that shifts by one in the check fails a named case.
TEST(UltraTrackerTest, ChecksTheHeaderOnItsEdges) {
  const std::string ult = Smallest(ModuleKind::UltraTracker);
  // Byte 14 holds the version digit, 1 to 4 being taken. The byte at 49 + 256 holds the channel
  // count less one: 31 means 32 channels, and 28 bytes added to the 4 pan positions already there
  // make 32.
  const std::vector<FormatCase> cases = {
      {"UltraTracker, smallest", ult, true},
      {"UltraTracker version 1", Set(ult, 14, '1'), true},
      {"UltraTracker version 0", Set(ult, 14, '0'), false},
      {"UltraTracker version 5", Set(ult, 14, '5'), false},
      {"UltraTracker pan positions missing", Shorter(ult, 1), false},
      {"UltraTracker version 1 needs no pan positions", Shorter(Set(ult, 14, '1'), 4), true},
      {"UltraTracker version 2 needs no pan positions", Shorter(Set(ult, 14, '2'), 4), true},
      {"UltraTracker version 3 without pan positions", Shorter(Set(ult, 14, '3'), 4), false},
      {"UltraTracker 32 channels", Longer(Set(ult, 49 + 256, 31), 28), true},
      {"UltraTracker 32 channels, a byte short", Longer(Set(ult, 49 + 256, 31), 27), false},
      {"UltraTracker 33 channels", Longer(Set(ult, 49 + 256, 32), 1000), false},
      {"UltraTracker a line of text", Inserted(Set(ult, 47, 1), 48, std::string(32, 't')), true},
      {"UltraTracker a line of text missing", Set(ult, 47, 1), false},
      {"UltraTracker a sample", Inserted(Set(ult, 48, 1), 49, std::string(66, '\0')), true},
      {"UltraTracker a sample header of version 3 in version 4",
       Inserted(Set(ult, 48, 1), 49, std::string(64, '\0')), false},
      {"UltraTracker version 3, a sample", Inserted(Set(Set(ult, 14, '3'), 48, 1), 49, std::string(64, '\0')),
       true},
      {"UltraTracker version 3, a sample header of version 4",
       Inserted(Set(Set(ult, 14, '3'), 48, 1), 49, std::string(66, '\0')), false},
  };
  ExpectCasesAsTheySay(cases);
}

}  // namespace
