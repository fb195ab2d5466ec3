#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace overlay {

class OutputCommit;

/// The output folder, written all or nothing: images go to a hidden staging
/// folder of the run's own inside it and are moved in only by the run's
/// commit, together with the run's other outputs. Without commit (an error,
/// an interrupt) the destructor removes the staging folder, and the output
/// folder too when this object created it, so nothing half-written is left.
///
/// A folder that holds anything is refused, so that the frames of two runs
/// never mix, unless overwrite is set: then commit first removes the earlier
/// run's frames (regular files of the tool's own names, isOwnFileName) and
/// leaves everything else in the folder. A failed run removes nothing.
class OutputFolder {
public:
    /// Creates the folder (and its parents) when missing. Throws InputError
    /// when the path is not a folder or cannot be created, when it is not
    /// empty and overwrite is not set, and with overwrite when an entry of the
    /// tool's own names is not a regular file (a link, a folder).
    explicit OutputFolder(const std::string& path, bool overwrite = false);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// Writes a PNG into the staging folder. Throws std::runtime_error naming
    /// the file in the output folder and the system's reason ("No space left
    /// on device") when it cannot be written.
    void write(const std::string& name, const cv::Mat& image);
    /// Writes an image already encoded (the bytes of its file, as `encoded`
    /// gives them) into the staging folder. Throws std::runtime_error when it
    /// cannot be written.
    void writeEncoded(const std::string& name, const std::vector<unsigned char>& bytes);

    /// The bytes of the file `name` (its extension names the format) for the
    /// image; safe to call from any thread. Throws std::runtime_error when the
    /// image cannot be encoded.
    std::vector<unsigned char> encoded(const std::string& name, const cv::Mat& image) const;

    /// Hands the written files to the run's commit: it checks again that the
    /// folder holds nothing of another run (without overwrite), with
    /// overwrite takes away the earlier frames, moves every written file into
    /// the output folder and removes the staging folder.
    void addTo(OutputCommit& commit);

    const std::string& path() const { return path_; }

    /// Whether a file name is one of the tool's frames (frame_0001.png).
    static bool isOwnFileName(const std::string& name);

private:
    // ignoreRunStaging: the staging folders of runs (this one's, and of
    // others still running) do not count as content.
    void checkEarlierContent(bool ignoreRunStaging = false) const;
    void discard() noexcept;

    std::string path_;
    bool overwrite_ = false;
    std::string staging_;
    std::vector<std::string> written_;
    std::vector<std::string> createdFolders_;  // created by us, innermost last
    bool committed_ = false;
};

}  // namespace overlay
