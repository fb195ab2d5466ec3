#include "overlay/output/OutputFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "overlay/input/InputError.h"
#include "overlay/output/OutputCommit.h"
#include "overlay/output/OutputFile.h"
#include "overlay/PrintableText.h"

namespace overlay {
namespace fs = std::filesystem;
namespace {

// The tool's images: frame_ and at least four digits, the frame number from 1.
constexpr char kFramePrefix[] = "frame_";
constexpr char kFrameSuffix[] = ".png";
constexpr std::size_t kFrameDigits = 4;
// What every run-unique name holds (the staging folders of runs, the earlier
// files a commit keeps until it is done).
constexpr char kRunMark[] = ".qvar_overlay-";

bool isRunStagingName(const std::string& name) {
    return !name.empty() && name.front() == '.' && name.find(kRunMark) != std::string::npos;
}

}  // namespace

bool OutputFolder::isOwnFileName(const std::string& name) {
    constexpr std::size_t kPrefix = sizeof kFramePrefix - 1, kSuffix = sizeof kFrameSuffix - 1;
    if (name.size() < kPrefix + kFrameDigits + kSuffix || name.compare(0, kPrefix, kFramePrefix) != 0 ||
        name.compare(name.size() - kSuffix, kSuffix, kFrameSuffix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + kPrefix, name.end() - kSuffix,
                       [](char c) { return c >= '0' && c <= '9'; });
}

OutputFolder::OutputFolder(const std::string& path, bool overwrite) : path_(path), overwrite_(overwrite) {
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error)) {
        throw InputError(path, "the output path exists and is not a folder");
    }
    if (fs::is_directory(path, error)) checkEarlierContent();
    // Remember which folders we create, so that a failed run can take them away again.
    std::vector<fs::path> missing;
    for (fs::path folder = fs::absolute(path, error); !folder.empty() && !fs::exists(folder, error);
         folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, error) && error) {
            discard();
            throw InputError(path, "cannot create the output folder: " + error.message());
        }
        createdFolders_.push_back(it->string());
    }
    const std::string staging = runUniquePath(path, "frames");
    if (::mkdir(staging.c_str(), 0700) != 0) {
        const std::string reason = std::strerror(errno);
        discard();
        throw InputError(path, "cannot write into the output folder: " + reason);
    }
    staging_ = staging;
}

OutputFolder::~OutputFolder() {
    if (!committed_) discard();
}

void OutputFolder::checkEarlierContent(bool ignoreRunStaging) const {
    std::size_t entries = 0;
    std::string example;
    for (const auto& entry : fs::directory_iterator(path_)) {
        const std::string name = entry.path().filename().string();
        if (ignoreRunStaging && isRunStagingName(name)) continue;
        if (entries++ == 0) example = name;
        if (!overwrite_) continue;
        // Only regular files of the tool's own names are ever removed; a link
        // of such a name is left alone, and so the run is refused.
        std::error_code error;
        if (isOwnFileName(name) && !fs::is_regular_file(entry.symlink_status(error))) {
            throw InputError((fs::path(path_) / name).string(),
                             "is not an image this tool wrote (a link or a folder); --overwrite replaces only those");
        }
    }
    if (entries > 0 && !overwrite_) {
        throw InputError(path_, "the output folder is not empty (it holds '" + excerpt(example) + "'" +
                                    (entries > 1 ? " and " + std::to_string(entries - 1) + " more" : std::string()) +
                                    "); --overwrite replaces the frames of an earlier run");
    }
}

std::vector<unsigned char> OutputFolder::encoded(const std::string& name, const cv::Mat& image) const {
    const std::string shownName = (fs::path(path_) / name).string();
    std::vector<uchar> encoded;
    try {
        if (!cv::imencode(fs::path(name).extension().string(), image, encoded)) {
            throw std::runtime_error(shownName + ": cannot encode the image");
        }
    } catch (const cv::Exception& error) {
        throw std::runtime_error(shownName + ": cannot encode the image: " + error.err);
    }
    return encoded;
}

void OutputFolder::write(const std::string& name, const cv::Mat& image) { writeEncoded(name, encoded(name, image)); }

void OutputFolder::writeEncoded(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string shownName = (fs::path(path_) / name).string();
    // Named in the list before it exists, so that a failure removes a partial file too.
    written_.push_back(name);
    OutputFile file((fs::path(staging_) / name).string(), shownName, "the image");
    file.write(bytes.data(), bytes.size());
    file.finish();
}

void OutputFolder::addTo(OutputCommit& commit) {
    // Checked again under the commit's lock: another run may have filled the
    // folder since this one began. Other runs' staging folders do not count.
    commit.check([this] { checkEarlierContent(true); });
    if (overwrite_) {
        // The earlier runs' frames go with the commit, when every new one is
        // written; listed under the commit's lock, so that the frames of a run
        // that committed into the folder since are among them.
        commit.removeListedUnderLock(path_, [this] {
            const std::set<std::string> written(written_.begin(), written_.end());
            std::vector<std::string> earlier;
            for (const auto& entry : fs::directory_iterator(path_)) {
                const std::string name = entry.path().filename().string();
                std::error_code error;
                if (isOwnFileName(name) && written.count(name) == 0 &&
                    fs::is_regular_file(entry.symlink_status(error))) {
                    earlier.push_back(entry.path().string());
                }
            }
            return earlier;
        });
    }
    for (const std::string& name : written_) {
        commit.move((fs::path(staging_) / name).string(), (fs::path(path_) / name).string(), overwrite_);
    }
    commit.afterCommit([this] {
        std::error_code error;
        fs::remove_all(staging_, error);
        committed_ = true;
    });
}

void OutputFolder::discard() noexcept {
    std::error_code error;
    if (!staging_.empty()) fs::remove_all(staging_, error);
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) {
        fs::remove(*it, error);  // only removes a folder that is empty
    }
}

}  // namespace overlay
