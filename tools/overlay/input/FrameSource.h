#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace overlay {

/// The pictures the overlay is drawn on: a plain background, one image for
/// every frame, or a folder holding one image per telemetry row (taken in the
/// order of their file names).
class FrameSource {
public:
    /// path empty: a plain background of the given size. Otherwise an image
    /// file or a folder of images (png, jpg, jpeg, bmp, tif, tiff). Throws
    /// InputError for a missing path, an unreadable or wrongly sized single
    /// image, or a folder with another number of images than frameCount.
    FrameSource(const std::string& path, cv::Size size, std::size_t frameCount);

    /// A copy of frame index's picture (8-bit, three channels) to draw on.
    /// Throws InputError naming the file when an image of the folder cannot
    /// be read or has another size.
    cv::Mat frame(std::size_t index) const;

private:
    cv::Mat load(const std::string& file) const;

    cv::Size size_;
    cv::Mat still_;                   // the background or the single image
    std::vector<std::string> files_;  // the folder's images, empty otherwise
};

}  // namespace overlay
