// ProTracker's check on its edges: what it accepts, and a byte off.
#include "extract/formats/protracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builders/format_cases.h"

namespace {

// Sizes follow from the layout: 1084 bytes up to the end of the mark at 1080, then patterns of 256
// bytes per channel, 1024 for four channels. Sample headers are 30 bytes each from offset 20, so
// the last one's finetune is at 20 + 900 + 24 = 944.
TEST(ProTrackerTest, ChecksTheHeaderOnItsEdges) {
  const std::string mod = Smallest(ModuleKind::ProTracker);
  // Orders stand at 952 to 1079. One beyond the song length must still be below 128, but does not
  // add to the patterns the file has to hold: 127 at 953 passes with a single pattern there. Marks
  // for more channels need longer patterns: 9CHN takes 5 * 256 bytes on top of the four channels
  // present, 12CH takes 8 * 256. FLT8 is the exception and passes with no bytes added. The list is
  // not const because the loop below adds to it.
  std::vector<FormatCase> cases = {
      {"ProTracker, smallest", mod, true},
      {"ProTracker song length 0", Set(mod, 950, 0), false},
      {"ProTracker song length 128", Set(mod, 950, 128), true},
      {"ProTracker song length 129", Set(mod, 950, 129), false},
      {"ProTracker order beyond the song 127", Set(mod, 953, 127), true},
      {"ProTracker order beyond the song 128", Set(mod, 1079, 128), false},
      {"ProTracker pattern 127 played, 128 patterns there", Longer(Set(mod, 952, 127), 127 * 1024), true},
      {"ProTracker pattern 127 played, a byte short", Longer(Set(mod, 952, 127), 127 * 1024 - 1), false},
      {"ProTracker pattern 1 played, one pattern there", Set(Set(mod, 950, 2), 953, 1), false},
      {"ProTracker last sample's finetune 0xFF", Set(mod, 20 + 30 * 30 + 24, 0xFF), true},
      {"ProTracker last sample's volume 65", Set(mod, 20 + 30 * 30 + 25, 65), false},
      {"ProTracker volume 0", Set(mod, 20 + 25, 0), true},
      {"ProTracker mark M.K,", Set(mod, 1083, ','), false},
      {"ProTracker mark 0CHN", With(mod, 1080, "0CHN"), false},
      {"ProTracker mark 09CH", With(mod, 1080, "09CH"), false},
      {"ProTracker mark 33CH", With(mod, 1080, "33CH"), false},
      {"ProTracker 9CHN with 9 channels", With(Longer(mod, 5 * 256), 1080, "9CHN"), true},
      {"ProTracker 9CHN a byte short", With(Longer(mod, 5 * 256 - 1), 1080, "9CHN"), false},
      {"ProTracker OKTA with 8 channels", With(Longer(mod, 4 * 256), 1080, "OKTA"), true},
      {"ProTracker OKTA with 4", With(mod, 1080, "OKTA"), false},
      {"ProTracker FLT8, patterns of 4 channels", With(mod, 1080, "FLT8"), true},
      {"ProTracker 12CH with 12 channels", With(Longer(mod, 8 * 256), 1080, "12CH"), true},
      {"ProTracker 12CH a byte short", With(Longer(mod, 8 * 256 - 1), 1080, "12CH"), false},
      {"ProTracker CD81 with 8 channels", With(Longer(mod, 4 * 256), 1080, "CD81"), true},
      {"ProTracker CD81 a byte short", With(Longer(mod, 4 * 256 - 1), 1080, "CD81"), false},
      {"ProTracker OCTA with 8 channels", With(Longer(mod, 4 * 256), 1080, "OCTA"), true},
      {"ProTracker OCTA a byte short", With(Longer(mod, 4 * 256 - 1), 1080, "OCTA"), false},
      {"ProTracker OKTA a byte short", With(Longer(mod, 4 * 256 - 1), 1080, "OKTA"), false},
  };
  // Every finetune byte of the first sample: those whose high half is 0
  // or 0xF are taken.
  for (int finetune = 0; finetune < 256; ++finetune) {
    // The borders fall between 15 and 16 and between 239 and 240: 0x0F and 0xF0 pass, 0x10 and
    // 0xEF do not. The number in the name tells which byte failed.
    cases.push_back({"ProTracker finetune " + std::to_string(finetune), Set(mod, 20 + 24, finetune),
                     finetune < 0x10 || finetune >= 0xF0});
  }
  ExpectCasesAsTheySay(cases);
}

}  // namespace
