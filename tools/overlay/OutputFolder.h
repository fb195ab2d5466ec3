#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace overlay {

/// The output folder, written all or nothing: images go to a hidden staging
/// folder inside it and are moved in only by commit. Without commit (an error,
/// an interrupt) the destructor removes the staging folder, and the output
/// folder too when this object created it, so nothing half-written is left.
class OutputFolder {
public:
    /// Creates the folder (and its parents) when missing. Throws InputError
    /// when the path is not a folder or cannot be created.
    explicit OutputFolder(const std::string& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// Writes a PNG into the staging folder. Throws std::runtime_error when it
    /// cannot be written.
    void write(const std::string& name, const cv::Mat& image);
    /// Writes an image already encoded (the bytes of its file) into the
    /// staging folder. Throws std::runtime_error when it cannot be written.
    void writeEncoded(const std::string& name, const std::vector<unsigned char>& bytes);

    /// Moves every written file into the output folder, replacing files of the
    /// same name, and removes the staging folder.
    void commit();

    const std::string& path() const { return path_; }

private:
    void discard() noexcept;

    std::string path_;
    std::string staging_;
    std::vector<std::string> written_;
    std::vector<std::string> createdFolders_;  // created by us, innermost last
    bool committed_ = false;
};

}  // namespace overlay
