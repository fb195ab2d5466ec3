/*
 * Exercises the commit step that turns staged files into final outputs as a whole or not at all.
 * Tests write small files into a scratch folder, queue moves, removals, checks and callbacks on an
 * OutputCommit, then call commit() once. Afterwards they compare the whole folder listing, hidden
 * names included, so a leftover staged file or backup copy fails a test just as a missing output
 * does. The first tests cover the unique names made beside an output, and the last one sends an
 * OutputFolder's frames through the same commit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "ToolTestSupport.h"
#include "overlay/input/InputError.h"
#include "overlay/output/OutputCommit.h"
#include "overlay/output/OutputFolder.h"

namespace {

namespace fs = std::filesystem;
using overlay::OutputCommit;
using tooltest::filesIn;
using tooltest::readFile;
using tooltest::writeFile;

// The leading dot hides the file. Staying in the output's folder means that a later rename to the
// output does not cross file systems. `rfind(prefix, 0)` looks at position 0 only, so it is a
// starts-with test: for process 4242 the name must begin with ".out.ts.qvar_overlay-4242-", and
// what follows the last dash is left open.
TEST(RunUniquePath, IsHiddenBesideTheOutputAndNamesTheProcess) {
    const std::string path = overlay::runUniquePath("/some/folder", "out.ts");
    EXPECT_EQ(fs::path(path).parent_path(), fs::path("/some/folder"));
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.rfind(".out.ts.qvar_overlay-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
}

// The set drops duplicates, so one repeated path would leave 99. The process id is the same in all
// 100 calls, so the part after it has to differ.
TEST(RunUniquePath, DiffersOnEveryCall) {
    std::set<std::string> paths;
    for (int i = 0; i < 100; ++i) paths.insert(overlay::runUniquePath("f", "out.ts"));
    EXPECT_EQ(paths.size(), 100u);
}

TEST(OutputCommit, MovesEveryStagedFileToItsTarget) {
    const fs::path folder = tooltest::scratchFolder();
    writeFile(folder / ".a.staged", "new a");
    writeFile(folder / ".b.staged", "new b");
    writeFile(folder / "b", "earlier b");
    bool cleaned = false;
    OutputCommit commit;
    // The last argument permits replacing an earlier file. `a` does not exist yet and goes through
    // with false, while `b` exists and needs true.
    commit.move((folder / ".a.staged").string(), (folder / "a").string(), false);
    commit.move((folder / ".b.staged").string(), (folder / "b").string(), true);
    commit.afterCommit([&cleaned] { cleaned = true; });
    commit.commit();
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(readFile(folder / "a"), "new a");
    EXPECT_EQ(readFile(folder / "b"), "new b");
    // No staged file and no copy of the earlier one stays.
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"a", "b"}));
}

TEST(OutputCommit, ExistingTargetWithoutReplaceMovesNothing) {
    const fs::path folder = tooltest::scratchFolder();
    writeFile(folder / ".a.staged", "new a");
    writeFile(folder / ".b.staged", "new b");
    writeFile(folder / "b", "earlier b");
    bool cleaned = false;
    OutputCommit commit;
    // This move would be allowed on its own. It is queued ahead of the refused one to show that a
    // refusal covers the whole commit: `a` must be absent from the final listing.
    commit.move((folder / ".a.staged").string(), (folder / "a").string(), false);
    commit.move((folder / ".b.staged").string(), (folder / "b").string(), false);
    commit.afterCommit([&cleaned] { cleaned = true; });
    try {
        commit.commit();
        FAIL() << "the commit replaced an earlier file";
    } catch (const overlay::InputError& error) {
        EXPECT_EQ(std::string(error.what()), (folder / "b").string() + ": exists; --overwrite replaces it");
    }
    // The callback belongs to a successful commit only, so a refused one must leave the flag
    // unset.
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(readFile(folder / "b"), "earlier b");
    // The staged files stay for their owners to remove.
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{".a.staged", ".b.staged", "b"}));
}

// A move that fails after others were made: those go back, and the earlier
// files they replaced and the ones taken away are as they were.
TEST(OutputCommit, FailedMovePutsEverythingBack) {
    const fs::path folder = tooltest::scratchFolder();
    writeFile(folder / ".a.staged", "new a");
    writeFile(folder / "a", "earlier a");
    writeFile(folder / "old", "earlier frame");
    OutputCommit commit;
    // The removal and the replacement of `a` are queued ahead of the failing move, so that there
    // is something of each kind to restore.
    commit.remove((folder / "old").string());
    commit.move((folder / ".a.staged").string(), (folder / "a").string(), true);
    // Its staged file is missing: the rename fails with the system's reason.
    commit.move((folder / ".missing.staged").string(), (folder / "c").string(), true);
    try {
        commit.commit();
        FAIL() << "a move of a missing file succeeded";
    } catch (const overlay::InputError&) {
        // Handlers are tried in order. This one has to precede the std::runtime_error handler to
        // tell a refused input from a failure of the system.
        FAIL() << "reported as an input error";
    } catch (const std::runtime_error& error) {
        // The message names the target `c`, not the hidden staged file.
        EXPECT_EQ(std::string(error.what()),
                  (folder / "c").string() + ": cannot be written: No such file or directory");
    }
    EXPECT_EQ(readFile(folder / "a"), "earlier a");
    EXPECT_EQ(readFile(folder / "old"), "earlier frame");
    EXPECT_EQ(readFile(folder / ".a.staged"), "new a");
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{".a.staged", "a", "old"}));
}

TEST(OutputCommit, RefusingCheckRunsBeforeAnythingMoves) {
    const fs::path folder = tooltest::scratchFolder();
    writeFile(folder / ".a.staged", "new a");
    writeFile(folder / "old", "earlier frame");
    OutputCommit commit;
    commit.remove((folder / "old").string());
    commit.move((folder / ".a.staged").string(), (folder / "a").string(), true);
    // The check is registered last, yet its exception must leave `old` in place and `a` uncreated,
    // and must reach the caller of commit().
    commit.check([] { throw std::runtime_error("refused"); });
    EXPECT_THROW(commit.commit(), std::runtime_error);
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{".a.staged", "old"}));
}

TEST(OutputCommit, TargetThatIsAFolderIsNeverReplaced) {
    const fs::path folder = tooltest::scratchFolder();
    writeFile(folder / ".a.staged", "new a");
    fs::create_directory(folder / "a");
    OutputCommit commit;
    // Replacing is permitted here, but the permission covers files, not a folder of the same name.
    commit.move((folder / ".a.staged").string(), (folder / "a").string(), true);
    EXPECT_THROW(commit.commit(), overlay::InputError);
    EXPECT_TRUE(fs::is_directory(folder / "a"));
}

// Two runs with --overwrite into one folder: the frames the other run
// committed after this one handed its own to the commit (5 against this
// run's 2) are taken away too, so that the folder holds one run's frames.
TEST(OutputFolderCommit, OverwriteTakesAwayFramesCommittedByAnotherRunMeanwhile) {
    const fs::path folder = tooltest::scratchFolder() / "png";
    overlay::OutputFolder frames(folder.string(), true);
    const std::vector<unsigned char> ours = {'o', 'u', 'r', 's'};
    frames.writeEncoded("frame_0001.png", ours);
    frames.writeEncoded("frame_0002.png", ours);
    OutputCommit commit;
    // The folder holds only this run's work at this point. Frames 3 to 5 appear later, so they can
    // be found only during commit().
    frames.addTo(commit);
    for (const char* name : {"frame_0001.png", "frame_0002.png", "frame_0003.png", "frame_0004.png",
                             "frame_0005.png"}) {
        writeFile(folder / name, "the other run's");
    }
    // Removal goes by frame names and does not empty the folder, so an unrelated file survives.
    writeFile(folder / "notes.txt", "not a frame");
    commit.commit();
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"frame_0001.png", "frame_0002.png", "notes.txt"}));
    EXPECT_EQ(readFile(folder / "frame_0001.png"), "ours");
    EXPECT_EQ(readFile(folder / "frame_0002.png"), "ours");
}

}  // namespace
