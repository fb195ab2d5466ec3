/*
 * Forwards GDAL's file calls under a private prefix to the local file system and remembers the
 * first failure that could lose written data. A CheckedGdalFolder registers its record under its
 * absolute path; opening a file looks that record up by path and ties it to the handle, whose
 * later write, flush, seek, truncate and close calls report into it. Failed opens and reads go
 * back to GDAL without being noted. Since closing can still write data out, firstError gives the
 * full answer once the files are closed.
 */
#include "overlay/output/CheckedGdalFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <cpl_vsi.h>

namespace overlay {
namespace {

constexpr char kPrefix[] = "/vsiqvar_checked/";

}  // namespace

// Shared by the folder object and its open handles, so a handle closed after the folder is gone
// still has a valid record to note into.
struct CheckedGdalFolder::Record {
    std::mutex mutex;  // guards error
    int error = 0;

    void note(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        // Later failures don't replace the first. A failure that left errno at 0 is kept as EIO,
        // since 0 means no error here.
        if (error == 0) error = code != 0 ? code : EIO;
    }
};

namespace {

using Record = CheckedGdalFolder::Record;

// The registered folders (absolute, without a trailing separator).
std::mutex registryMutex;  // guards registry
std::map<std::string, std::shared_ptr<Record>>& registry() {
    static std::map<std::string, std::shared_ptr<Record>> folders;
    return folders;
}

// The separator check keeps sibling names apart: "/tmp/run" matches "/tmp/run/a.kml" but not
// "/tmp/run2/a.kml", where the character after the folder is '2'.
std::shared_ptr<Record> recordFor(const std::string& path) {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (const auto& [folder, record] : registry()) {
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
            return record;
        }
    }
    // A file outside the registered folders still opens and works; its failures are just not
    // recorded.
    return nullptr;
}

// The local path of a name under the prefix (GDAL hands the callbacks the
// name without the prefix).
std::string localPath(const char* name) {
    std::string path = name != nullptr ? name : "";
    if (path.compare(0, sizeof kPrefix - 1, kPrefix) == 0) path.erase(0, sizeof kPrefix - 1);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

// Handed to GDAL as an opaque pointer by openFile and deleted by closeFile.
struct Handle {
    VSILFILE* file = nullptr;
    bool writable = false;
    std::shared_ptr<Record> record;

    void fail() {
        // Reads errno, so callers set it to 0 before the operation, lest an older error be
        // recorded, and call this before anything else can change it.
        if (record) record->note(errno);
    }
};

Handle* handleOf(void* file) { return static_cast<Handle*>(file); }

int statFile(void*, const char* name, VSIStatBufL* status, int flags) {
    return VSIStatExL(localPath(name).c_str(), status, flags);
}

int unlinkFile(void*, const char* name) { return VSIUnlink(localPath(name).c_str()); }

int renameFile(void*, const char* from, const char* to) {
    return VSIRename(localPath(from).c_str(), localPath(to).c_str());
}

int makeFolder(void*, const char* name, long mode) { return VSIMkdir(localPath(name).c_str(), mode); }

int removeFolder(void*, const char* name) { return VSIRmdir(localPath(name).c_str()); }

char** readFolder(void*, const char* name, int most) { return VSIReadDirEx(localPath(name).c_str(), most); }

void* openFile(void*, const char* name, const char* access) {
    const std::string path = localPath(name);
    VSILFILE* file = VSIFOpenExL(path.c_str(), access, FALSE);
    if (file == nullptr) return nullptr;
    auto* handle = new Handle;
    handle->file = file;
    const std::string mode = access != nullptr ? access : "r";
    // True for modes such as "wb", "ab" and "rb+", false for "rb"; seek and close use it to leave
    // failures on read-only files out of the record.
    handle->writable = mode.find_first_of("wa+") != std::string::npos;
    handle->record = recordFor(path);
    return handle;
}

vsi_l_offset tellFile(void* file) { return VSIFTellL(handleOf(file)->file); }

int seekFile(void* file, vsi_l_offset offset, int whence) {
    Handle* handle = handleOf(file);
    errno = 0;
    const int result = VSIFSeekL(handle->file, offset, whence);
    // A seek writes out what the stream buffered; its failure is a write's.
    if (result != 0 && handle->writable) handle->fail();
    return result;
}

size_t readFile(void* file, void* buffer, size_t size, size_t count) {
    return VSIFReadL(buffer, size, count, handleOf(file)->file);
}

int endOfFile(void* file) { return VSIFEofL(handleOf(file)->file); }

size_t writeFile(void* file, const void* buffer, size_t size, size_t count) {
    Handle* handle = handleOf(file);
    errno = 0;
    size_t written = VSIFWriteL(buffer, size, count, handle->file);
    // Written out at once: another handle on the file (SQLite keeps several)
    // reads what was written, and a failure is seen at the write that met it.
    if (written == count && VSIFFlushL(handle->file) != 0) written = 0;
    if (written != count) handle->fail();
    return written;
}

int flushFile(void* file) {
    Handle* handle = handleOf(file);
    errno = 0;
    const int result = VSIFFlushL(handle->file);
    if (result != 0) handle->fail();
    return result;
}

int truncateFile(void* file, vsi_l_offset size) {
    Handle* handle = handleOf(file);
    errno = 0;
    const int result = VSIFTruncateL(handle->file, size);
    if (result != 0) handle->fail();
    return result;
}

int closeFile(void* file) {
    Handle* handle = handleOf(file);
    errno = 0;
    const int result = VSIFCloseL(handle->file);
    if (result != 0 && handle->writable) handle->fail();
    // The handle is freed even when closing failed, so its failure has to be noted before this.
    delete handle;
    return result;
}

void installHandler() {
    static std::once_flag once;
    // One handler serves all folders for the rest of the process; the registry tells them apart.
    std::call_once(once, [] {
        VSIFilesystemPluginCallbacksStruct* callbacks = VSIAllocFilesystemPluginCallbacksStruct();
        callbacks->stat = statFile;
        callbacks->unlink = unlinkFile;
        callbacks->rename = renameFile;
        callbacks->mkdir = makeFolder;
        callbacks->rmdir = removeFolder;
        callbacks->read_dir = readFolder;
        callbacks->open = openFile;
        callbacks->tell = tellFile;
        callbacks->seek = seekFile;
        callbacks->read = readFile;
        callbacks->eof = endOfFile;
        callbacks->write = writeFile;
        callbacks->flush = flushFile;
        callbacks->truncate = truncateFile;
        callbacks->close = closeFile;
        // The handler keeps a copy of the callbacks.
        VSIInstallPluginHandler(kPrefix, callbacks);
        VSIFreeFilesystemPluginCallbacksStruct(callbacks);
    });
}

}  // namespace

// The path is made absolute, normalized and stripped of trailing slashes because recordFor
// compares text and expects the separator right after the folder.
CheckedGdalFolder::CheckedGdalFolder(const std::string& folder)
    : folder_(std::filesystem::absolute(folder).lexically_normal().string()), record_(std::make_shared<Record>()) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    installHandler();
    std::lock_guard<std::mutex> lock(registryMutex);
    registry()[folder_] = record_;
}

CheckedGdalFolder::~CheckedGdalFolder() {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().erase(folder_);
}

std::string CheckedGdalFolder::gdalPath(const std::string& name) const {
    // The prefix ends in a slash, so the folder's leading one is dropped: "/tmp/run" and "a.kml"
    // give "/vsiqvar_checked/tmp/run/a.kml", and localPath puts it back.
    return std::string(kPrefix) + folder_.substr(1) + "/" + name;
}

int CheckedGdalFolder::firstError() const {
    std::lock_guard<std::mutex> lock(record_->mutex);
    return record_->error;
}

}  // namespace overlay
