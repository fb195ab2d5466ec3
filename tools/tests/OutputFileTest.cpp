/*
 * Checks OutputFile against the real file system: the bytes that arrive on disk, the error text
 * when a write fails, and the refusal to open over something already there. The constructor takes
 * the path to open, the name shown in messages and a noun for the content. Unless kExisting is
 * passed, the path must not exist yet.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ToolTestSupport.h"
#include "overlay/output/OutputFile.h"

namespace overlay {
namespace {

TEST(OutputFile, WritesEveryByteIntoANewFile) {
    const auto file = tooltest::scratchFolder() / "frame.bin";
    std::string bytes(300000, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values before repeating, zero and newline
    // included, so text handling or a stop at a null byte would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    OutputFile out(file.string(), "frame.bin", "the image");
    out.write(bytes);
    out.finish();
    EXPECT_EQ(tooltest::readFile(file), bytes);
}

// /dev/full takes no byte: every write fails as on a full disk (ENOSPC).
TEST(OutputFile, AFullDeviceGivesTheSystemsReason) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    // The device already exists, so the default creation mode would refuse it. The second argument
    // differs from the path to show which of them the message uses.
    OutputFile out("/dev/full", "out/frame_0001.png", "the image", OutputFile::Creation::kExisting);
    try {
        out.write(std::string(1000, 'x'));
        FAIL() << "a write to /dev/full succeeded";
    } catch (const OutputFileError& error) {
        EXPECT_EQ(std::string(error.what()), "out/frame_0001.png: cannot write the image: No space left on device");
        EXPECT_EQ(error.reason(), "No space left on device");
    }
}

TEST(OutputFile, RefusesAnExistingFileAndALinkInItsPlace) {
    const auto folder = tooltest::scratchFolder();
    tooltest::writeFile(folder / "earlier.png", "earlier");
    std::filesystem::create_symlink(folder / "earlier.png", folder / "link.png");
    EXPECT_THROW(OutputFile((folder / "earlier.png").string(), "earlier.png", "the image"), OutputFileError);
    EXPECT_THROW(OutputFile((folder / "link.png").string(), "link.png", "the image"), OutputFileError);
    EXPECT_THROW(OutputFile((folder / "link.png").string(), "link.png", "the image", OutputFile::Creation::kExisting),
                 OutputFileError);
    // The unchanged content shows that no attempt truncated the file, directly or through the
    // link, even with kExisting.
    EXPECT_EQ(tooltest::readFile(folder / "earlier.png"), "earlier");
}

}  // namespace
}  // namespace overlay
