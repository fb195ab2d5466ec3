/*
 * Supplies the picture under each frame's overlay from a filled background, one decoded image or a
 * sorted list of image paths. The constructor settles which of them applies; afterwards an empty
 * files_ makes frame() answer from still_. Folder images are decoded one at a time when asked for,
 * so a bad one shows up only at its own frame.
 */
#include "overlay/input/FrameSource.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "overlay/input/InputError.h"

namespace overlay {
namespace {

// Dark slate, so that every overlay colour stands out on it (BGR).
const cv::Scalar kBackground(58, 48, 40);

bool isImageFile(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"}) {
        if (extension == known) return true;
    }
    return false;
}

std::string sizeText(cv::Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

}  // namespace

FrameSource::FrameSource(const std::string& path, cv::Size size, std::size_t frameCount) : size_(size) {
    if (path.empty()) {
        still_ = cv::Mat(size, CV_8UC3, kBackground);
        return;
    }
    std::error_code error;
    // The error_code form returns false for a missing path instead of throwing, so that case
    // reaches the InputError below.
    if (std::filesystem::is_directory(path, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file() && isImageFile(entry.path())) files_.push_back(entry.path().string());
        }
        // Directory iteration has no fixed order; sorting ties each index to a name. The
        // comparison goes character by character, so img10.png comes before img2.png unless
        // numbers are zero-padded.
        std::sort(files_.begin(), files_.end());
        if (files_.size() != frameCount) {
            throw InputError(path, "holds " + std::to_string(files_.size()) + " images, but the telemetry has " +
                                       std::to_string(frameCount) + " frames");
        }
        return;
    }
    if (!std::filesystem::exists(path, error)) throw InputError(path, "no such image file or folder");
    still_ = load(path);
}

cv::Mat FrameSource::load(const std::string& file) const {
    cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
    if (image.empty()) throw InputError(file, "cannot read the image");
    if (image.size() != size_) {
        throw InputError(file, "the image is " + sizeText(image.size()) + " pixels, the camera settings give " +
                                   sizeText(size_));
    }
    return image;
}

cv::Mat FrameSource::frame(std::size_t index) const {
    // Copies of a cv::Mat share their pixels; without the clone, one frame's drawing would stay on
    // the next.
    if (files_.empty()) return still_.clone();
    return load(files_.at(index));
}

}  // namespace overlay
