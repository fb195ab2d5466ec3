#include "toolkit/Util/ModulePath.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(ModulePath, ProcessPathIsTheAbsolutePathOfTheRunningProgram) {
    const std::string path = modulePath(true);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // program_invocation_short_name comes from argv[0], independently of
    // /proc; ctest starts the test program by its own file name.
    EXPECT_EQ(moduleFileName(true), program_invocation_short_name);
    EXPECT_EQ(path.substr(path.size() - moduleFileName(true).size() - 1), "/" + moduleFileName(true));
}

TEST(ModulePath, LibraryFileNameIsTheFileHoldingTheCode) {
    // The unit tests link the library's objects into the test program.
    const std::string path = modulePath(false);
    ASSERT_NE(path, "./");
    EXPECT_EQ(moduleFileName(false), program_invocation_short_name);
    EXPECT_EQ(libraryFileName(), moduleFileName(false));
}

} // namespace
} // namespace toolkit
