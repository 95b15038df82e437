#include "lib/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace lumbra;

namespace {

TEST(OsErrorText, GivesTheDescriptionAndTheNumber)
{
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

}
