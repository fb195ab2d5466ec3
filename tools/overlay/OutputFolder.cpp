/*
 * Stages image files in a uniquely named hidden folder and renames them into the output folder on
 * commit. The constructor records the folders it creates and makes the staging folder; write and
 * writeEncoded fill it and note each name; commit moves the noted names. discard undoes the
 * constructor's work and runs from the destructor when there was no commit, or from the
 * constructor itself when it fails.
 */
#include "overlay/OutputFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "overlay/InputError.h"

namespace overlay {
namespace fs = std::filesystem;

OutputFolder::OutputFolder(const std::string& path) : path_(path) {
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error)) {
        throw InputError(path, "the output path exists and is not a folder");
    }
    // Remember which folders we create, so that a failed run can take them away again.
    std::vector<fs::path> missing;
    // Collected innermost first, created outermost first: for a/b/c with only a present the list
    // is c, b. The root is its own parent, so the loop needs the break.
    for (fs::path folder = fs::absolute(path, error); !folder.empty() && !fs::exists(folder, error);
         folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, error) && error) {
            // A constructor that throws gets no destructor call, so the folders made so far are
            // removed here.
            discard();
            throw InputError(path, "cannot create the output folder: " + error.message());
        }
        createdFolders_.push_back(it->string());
    }
    std::string pattern = (fs::path(path) / ".qvar_overlay-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        // Read before discard, whose file calls may change errno.
        const std::string reason = std::strerror(errno);
        discard();
        throw InputError(path, "cannot write into the output folder: " + reason);
    }
    staging_ = pattern;
}

OutputFolder::~OutputFolder() {
    if (!committed_) discard();
}

void OutputFolder::write(const std::string& name, const cv::Mat& image) {
    const std::string file = (fs::path(staging_) / name).string();
    bool written = false;
    try {
        written = cv::imwrite(file, image);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) throw std::runtime_error(file + ": cannot write the image");
    written_.push_back(name);
}

void OutputFolder::writeEncoded(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string file = (fs::path(staging_) / name).string();
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows in the stream state tested next.
    stream.close();
    if (!stream) throw std::runtime_error(file + ": cannot write the image");
    written_.push_back(name);
}

void OutputFolder::commit() {
    for (const std::string& name : written_) {
        fs::rename(fs::path(staging_) / name, fs::path(path_) / name);
    }
    fs::remove_all(staging_);
    committed_ = true;
}

void OutputFolder::discard() noexcept {
    std::error_code error;
    if (!staging_.empty()) fs::remove_all(staging_, error);
    // Innermost first, since a parent is empty only once its child is gone.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) {
        fs::remove(*it, error);  // only removes a folder that is empty
    }
}

}  // namespace overlay
