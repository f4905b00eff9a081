// Scream Tracker II's check on its edges: what it accepts, and a byte off.
#include "extract/formats/scream_tracker2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builders/format_cases.h"

namespace {

TEST(ScreamTracker2Test, ChecksTheHeaderOnItsEdges) {
  const std::string stm = Smallest(ModuleKind::ScreamTracker2);
  // Type 2 is hemmed in from both sides, by 1 and 3. The smallest module already holds one
  // pattern, so a count of 2 at offset 33 asks for just 1024 bytes more, and 1023 leave the second
  // pattern a byte short. The '?' replaces the last character of the tag, at 27.
  const std::vector<FormatCase> cases = {
      {"Scream Tracker II, smallest", stm, true},
      {"Scream Tracker II end of text 0x1B", Set(stm, 28, 0x1B), false},
      {"Scream Tracker II song (type 1)", Set(stm, 29, 1), false},
      {"Scream Tracker II type 3", Set(stm, 29, 3), false},
      {"Scream Tracker II tag !Scream?", Set(stm, 27, '?'), false},
      {"Scream Tracker II two patterns", Longer(Set(stm, 33, 2), 1024), true},
      {"Scream Tracker II two patterns, a byte short", Longer(Set(stm, 33, 2), 1023), false},
  };
  ExpectCasesAsTheySay(cases);
}

}  // namespace
