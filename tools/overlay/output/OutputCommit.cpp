/*
 * Puts a run's finished files in place as one step, or puts the earlier state back when a step
 * fails. Callers queue moves, removals, checks and clean-ups, and nothing on disk changes until
 * commit. commit locks the target folders, runs the checks, lists further removals and tests the
 * targets; only then does it rename. Earlier files are kept under backup names until the last move
 * has succeeded, because undoing needs them, and the clean-ups run at the very end.
 */
#include "overlay/output/OutputCommit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "overlay/input/InputError.h"

namespace overlay {
namespace fs = std::filesystem;
namespace {

constexpr char kRunMark[] = ".qvar_overlay-";
// Random bytes of a run-unique name: 48 bits, beside the process id.
constexpr std::size_t kRandomBytes = 6;

std::string randomHex() {
    unsigned char bytes[kRandomBytes] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until the buffer is full.
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("cannot read the system's random source: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::string systemReason(int error) { return std::strerror(error); }

bool exists(const std::string& path, struct stat* status = nullptr) {
    struct stat own {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return ::lstat(path.c_str(), status ? status : &own) == 0;
}

// Renames `from` to `to` unless `to` exists (EEXIST then). File systems
// without RENAME_NOREPLACE take a hard link, which fails the same way.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS say that the file system or the kernel lacks the flag. Other errors,
    // EEXIST among them, are real answers and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        // The file had two names for a moment; dropping the staged one completes the move.
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Neither: the lock held by commit still keeps other runs out.
    if (exists(to)) return EEXIST;
    // Folders arrive here when the flag is not supported, since they cannot be hard-linked.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string folderOf(const std::string& path) {
    // Made absolute first, so that a bare name has a parent: "out.mp4" in /work gives "/work".
    const fs::path file = fs::absolute(fs::path(path)).lexically_normal();
    return file.has_parent_path() ? file.parent_path().string() : std::string("/");
}

// Exclusive locks on a set of folders, taken in the order of their identity
// so that two runs locking the same folders never wait for each other in a circle.
class FolderLocks {
public:
    explicit FolderLocks(const std::vector<std::string>& folders) {
        struct Folder {
            dev_t device;
            ino_t inode;
            int descriptor;
        };
        std::vector<Folder> opened;
        for (const std::string& folder : folders) {
            const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (descriptor < 0) {
                const int error = errno;
                // A constructor that throws gets no destructor call, so the descriptors opened so
                // far are closed by hand. The error was saved first because close may change
                // errno.
                for (const Folder& f : opened) ::close(f.descriptor);
                throw std::runtime_error(folder + ": cannot lock the folder: " + systemReason(error));
            }
            struct stat status {};
            ::fstat(descriptor, &status);
            // Folders are compared by device and inode, since two paths may lead to the same one.
            // Locking it through a second descriptor would make the run wait for itself for ever.
            const bool known = std::any_of(opened.begin(), opened.end(), [&](const Folder& f) {
                return f.device == status.st_dev && f.inode == status.st_ino;
            });
            if (known) {
                ::close(descriptor);
            } else {
                opened.push_back({status.st_dev, status.st_ino, descriptor});
            }
        }
        std::sort(opened.begin(), opened.end(), [](const Folder& a, const Folder& b) {
            return std::make_pair(a.device, a.inode) < std::make_pair(b.device, b.inode);
        });
        for (const Folder& f : opened) {
            descriptors_.push_back(f.descriptor);
            // Blocks until another run releases the folder; a signal only restarts the wait.
            while (::flock(f.descriptor, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLocks() {
        for (int descriptor : descriptors_) ::close(descriptor);  // releases the lock
    }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    std::vector<int> descriptors_;
};

}  // namespace

// The name lies in the given folder, so a rename from it to a target there stays on one file
// system. For "map.mp4" and process 4711 it looks like ".map.mp4.qvar_overlay-4711-0123456789ab".
std::string runUniquePath(const std::string& folder, const std::string& base) {
    const std::string name = "." + base + kRunMark + std::to_string(::getpid()) + "-" + randomHex();
    return (fs::path(folder.empty() ? "." : folder) / name).string();
}

void OutputCommit::move(const std::string& staged, const std::string& target, bool replace) {
    moves_.push_back({staged, target, replace});
}

void OutputCommit::remove(const std::string& target) { removals_.push_back(target); }

// Takes a function instead of a list because the listing must happen under the lock: another run
// may add or remove outputs before then.
void OutputCommit::removeListedUnderLock(const std::string& folder,
                                         std::function<std::vector<std::string>()> earlier) {
    listedRemovals_.push_back({folder, std::move(earlier)});
}

void OutputCommit::check(std::function<void()> condition) { checks_.push_back(std::move(condition)); }

void OutputCommit::afterCommit(std::function<void()> cleanUp) { cleanUps_.push_back(std::move(cleanUp)); }

void OutputCommit::commit() {
    std::vector<std::string> folders;
    for (const Move& move : moves_) folders.push_back(folderOf(move.target));
    for (const std::string& target : removals_) folders.push_back(folderOf(target));
    for (const ListedRemovals& listed : listedRemovals_) folders.push_back(listed.folder);
    // Held until commit returns or throws, so undoing and the clean-ups also run under the locks.
    const FolderLocks locks(folders);
    // A check refuses the commit by throwing; nothing has been changed yet, so nothing needs
    // undoing.
    for (const auto& condition : checks_) condition();
    for (const ListedRemovals& listed : listedRemovals_) {
        // The locks are already taken, so a listed target is covered only if it lies in
        // listed.folder or in another folder locked above.
        for (std::string& target : listed.earlier()) removals_.push_back(std::move(target));
    }
    for (const Move& move : moves_) {
        struct stat status {};
        if (!exists(move.target, &status)) continue;
        // an earlier output taken away by this commit (a folder the run replaces)
        if (std::find(removals_.begin(), removals_.end(), move.target) != removals_.end()) continue;
        if (!move.replace) throw InputError(move.target, "exists; --overwrite replaces it");
        // The status comes from lstat, so a symbolic link is refused here as well, and with it a
        // folder that is not among the removals.
        if (!S_ISREG(status.st_mode)) throw InputError(move.target, "exists and is not a regular file");
    }

    // Every step done so far, undone in reverse on failure.
    struct Step {
        std::string staged;  // empty for a removal
        std::string target;
        std::string backup;  // the earlier file at target, empty when there was none
    };
    std::vector<Step> done;
    // The reverse order matters when a folder is removed and a new one moved to its name: the new
    // one must leave the name before the backup can return to it.
    const auto undo = [&done] {
        for (auto step = done.rbegin(); step != done.rend(); ++step) {
            if (!step->staged.empty()) ::rename(step->target.c_str(), step->staged.c_str());
            if (!step->backup.empty()) ::rename(step->backup.c_str(), step->target.c_str());
        }
    };
    const auto fail = [&undo](const std::string& target, int error) {
        // The error code came in as an argument, so the renames in undo cannot overwrite it. This
        // function always throws, so its callers never continue past it.
        undo();
        if (error == EEXIST) throw InputError(target, "exists; --overwrite replaces it");
        throw std::runtime_error(target + ": cannot be written: " + systemReason(error));
    };
    for (const std::string& target : removals_) {
        if (!exists(target)) continue;
        const std::string backup = runUniquePath(folderOf(target), fs::path(target).filename().string() + ".old");
        // Only renamed for now, even a whole folder; deleting it here could not be undone.
        if (::rename(target.c_str(), backup.c_str()) != 0) fail(target, errno);
        done.push_back({std::string(), target, backup});
    }
    for (const Move& move : moves_) {
        Step step{move.staged, move.target, std::string()};
        if (move.replace && exists(move.target)) {
            // A second name keeps the earlier file while the new one replaces
            // it in one rename; where links are not made, it is moved aside.
            step.backup = runUniquePath(folderOf(move.target), fs::path(move.target).filename().string() + ".old");
            if (::link(move.target.c_str(), step.backup.c_str()) != 0 &&
                ::rename(move.target.c_str(), step.backup.c_str()) != 0) {
                fail(move.target, errno);
            }
        }
        const int error = move.replace ? (::rename(move.staged.c_str(), move.target.c_str()) == 0 ? 0 : errno)
                                       : renameWithoutReplacing(move.staged, move.target);
        if (error != 0) {
            // This move is not in done yet, so undo would miss it. If the earlier file was moved
            // aside, it gets its name back; if the backup was a second link, the unlink below
            // removes it.
            if (!step.backup.empty() && !exists(move.target)) ::rename(step.backup.c_str(), move.target.c_str());
            if (!step.backup.empty()) ::unlink(step.backup.c_str());
            fail(move.target, error);
        }
        done.push_back(step);
    }
    for (const Step& step : done) {
        // an earlier file, or an earlier folder (the map viewer's)
        std::error_code ignored;
        // All outputs are in place by now, so a backup that cannot be deleted is left behind and
        // does not fail the commit.
        if (!step.backup.empty()) fs::remove_all(step.backup, ignored);
    }
    // An exception from a clean-up reaches the caller, but the new outputs stay.
    for (const auto& cleanUp : cleanUps_) cleanUp();
}

}  // namespace overlay
