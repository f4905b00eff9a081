// File identities: two handles are on one file only when the volume and the
// whole index agree.
#include "platform/file_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(FileIdentityTest, TellsWindowsIndexesApartByEitherHalf) {
  const FileIdentity package = WindowsFileIdentity(0x1234ABCD, 0x00000001, 0x00000F00);
  EXPECT_EQ(package, WindowsFileIdentity(0x1234ABCD, 0x00000001, 0x00000F00));
  // Another file whose index differs in the high half alone, or the low
  // half alone, or the same index on another volume.
  EXPECT_NE(package, WindowsFileIdentity(0x1234ABCD, 0x00000002, 0x00000F00));
  EXPECT_NE(package, WindowsFileIdentity(0x1234ABCD, 0x80000001, 0x00000F00));
  EXPECT_NE(package, WindowsFileIdentity(0x1234ABCD, 0x00000001, 0x00000F01));
  EXPECT_NE(package, WindowsFileIdentity(0x1234ABCE, 0x00000001, 0x00000F00));
  // The high half stands above all 32 bits of the low one: 2^32 is not
  // 2^16.
  EXPECT_NE(WindowsFileIdentity(0x1234ABCD, 0x00000001, 0x00000000),
            WindowsFileIdentity(0x1234ABCD, 0x00000000, 0x00010000));
}

}  // namespace
