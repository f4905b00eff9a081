// The harness of the format tests' tables: each case after filler, in
// two sizes of read.
#include "tests/builders/format_cases.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/builders/scan_sources.h"

void ExpectCasesAsTheySay(const std::vector<FormatCase>& cases) {
  for (const FormatCase& check : cases) {
    SCOPED_TRACE(check.name);
    const std::string bytes = Filler(2000) + check.module;
    for (size_t piece : {size_t{1000}, ScanBufferSize}) {
      MemorySource source(bytes, piece);
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      ASSERT_EQ(match.has_value(), check.found) << "reads of " << piece;
      if (match) {
        EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(2000 + check.start));
      }
    }
  }
}
