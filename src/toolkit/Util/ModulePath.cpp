#include "toolkit/Util/ModulePath.h"

#include <algorithm>

#include <dlfcn.h>
#include <unistd.h>

namespace toolkit {

namespace {

constexpr std::size_t kPathBufferBytes = 2049;
const char *const kUnreadablePath = "./";

std::string processPath() {
    char buffer[kPathBufferBytes] = {};
    const ssize_t length = readlink("/proc/self/exe", buffer, kPathBufferBytes - 1);
    if (length <= 0) {
        return kUnreadablePath;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string libraryPath() {
    Dl_info info{};
    // Any function of this library locates the file its code was loaded from.
    if (dladdr(reinterpret_cast<void *>(&libraryPath), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return kUnreadablePath;
    }
    std::string path(info.dli_fname);
    if (path.size() > kPathBufferBytes - 1) {
        path.resize(kPathBufferBytes - 1);
    }
    return path;
}

// Computed when the library is loaded.
[[maybe_unused]] const std::string &g_libraryFileNameAtLoad = libraryFileName();

} // namespace

std::string modulePath(bool ofProcess) {
    std::string path = ofProcess ? processPath() : libraryPath();
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string moduleFileName(bool ofProcess) {
    const std::string path = modulePath(ofProcess);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const std::string &libraryFileName() {
    // Never destroyed: records made during process exit still read it.
    static const std::string *const name = new std::string(moduleFileName(false));
    return *name;
}

} // namespace toolkit
