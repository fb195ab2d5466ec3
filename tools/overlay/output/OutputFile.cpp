/*
 * Wraps one POSIX descriptor; a failed open, write or close goes through fail, which turns the
 * error number into an OutputFileError. A descriptor_ of -1 tells the destructor that nothing is
 * left to close.
 */
#include "overlay/output/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace overlay {
namespace {

constexpr mode_t kFileMode = 0644;  // further narrowed by the user's umask

}  // namespace

OutputFile::OutputFile(const std::string& path, const std::string& shownName, const std::string& what,
                       Creation creation)
    : shownName_(shownName), what_(what) {
    // O_EXCL refuses a name already taken, even by a dangling link; kExisting goes without it and
    // relies on O_NOFOLLOW.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (creation == Creation::kNew ? O_CREAT | O_EXCL : 0);
    do {
        descriptor_ = ::open(path.c_str(), flags, kFileMode);
    } while (descriptor_ < 0 && errno == EINTR);
    if (descriptor_ < 0) fail(errno);
}

OutputFile::~OutputFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void OutputFile::write(const void* bytes, std::size_t size) {
    const auto* next = static_cast<const char*>(bytes);
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // other 6.
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::finish() {
    const int descriptor = descriptor_;
    // Cleared before close, so that the destructor cannot close the same number again after fail
    // throws.
    descriptor_ = -1;
    // close is not retried after EINTR on Linux: the descriptor is gone either way.
    if (::close(descriptor) != 0 && errno != EINTR) fail(errno);
}

void OutputFile::fail(int error) const {
    const std::string reason = std::strerror(error);
    throw OutputFileError(shownName_ + ": cannot write " + what_ + ": " + reason, reason);
}

}  // namespace overlay
