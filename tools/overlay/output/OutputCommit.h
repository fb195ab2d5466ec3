#pragma once

#include <functional>
#include <string>
#include <vector>

namespace overlay {

/// A path in `folder` that no other run uses: ".<base>.qvar_overlay-<pid>-<random>",
/// hidden beside the output it stands for, so that moving it into place is a
/// rename within one file system. The random part (from the system's random
/// source) keeps two runs, and two outputs of one run, apart.
std::string runUniquePath(const std::string& folder, const std::string& base);

/// The outputs of one run, moved into place together by commit: either every
/// staged file reaches its target, or none does and every earlier file is as
/// it was.
///
/// Commit holds an exclusive lock (flock) on the folder of every target while
/// it checks and moves, so that two runs of the tool that write the same
/// outputs commit one after the other: the second finds the first's files and,
/// where it may not replace them, fails with nothing written. A target that
/// may not be replaced is also moved with RENAME_NOREPLACE, so that a file
/// made by any other program meanwhile is never replaced either.
///
/// Not thread-safe; one thread builds and commits it.
class OutputCommit {
public:
    /// A staged file and where it goes. replace: an existing target (a regular
    /// file) may be replaced (--overwrite); else an existing target fails the
    /// commit as "exists; --overwrite replaces it".
    void move(const std::string& staged, const std::string& target, bool replace);
    /// An earlier file or folder taken away with the commit (an earlier run's
    /// frame that no new one replaces, a folder a new one replaces); put back
    /// when the commit fails.
    void remove(const std::string& target);
    /// Earlier files of `folder` taken away with the commit as remove does,
    /// listed by `earlier` under the lock (which then holds `folder` too), so
    /// that what another run committed there meanwhile is in the list.
    void removeListedUnderLock(const std::string& folder, std::function<std::vector<std::string>()> earlier);
    /// Runs under the lock before anything moves; throws to refuse the commit.
    void check(std::function<void()> condition);
    /// Runs after every file is in place (removing emptied staging folders).
    void afterCommit(std::function<void()> cleanUp);

    /// Moves every staged file to its target. Throws InputError for a target
    /// that exists where it may not, std::runtime_error naming the target and
    /// the system's reason when a move fails; either way everything moved is
    /// moved back first.
    void commit();

private:
    struct Move {
        std::string staged;
        std::string target;
        bool replace;
    };
    std::vector<Move> moves_;
    std::vector<std::string> removals_;
    struct ListedRemovals {
        std::string folder;
        std::function<std::vector<std::string>()> earlier;
    };
    std::vector<ListedRemovals> listedRemovals_;
    std::vector<std::function<void()>> checks_;
    std::vector<std::function<void()>> cleanUps_;
};

}  // namespace overlay
