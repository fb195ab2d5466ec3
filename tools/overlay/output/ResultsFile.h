#pragma once

// What the library computed, handed back as JSON Lines: one JSON object per
// drawn frame, in frame order.
//
//   frame        frame number, from 1
//   time_s       seconds from the start of the flight, null when not known
//   engine       "2D AR engine" or "marker engine"
//   status       "accepted" or "refused"
//   reason       why a frame was refused, else null
//   points       pixels [column, row] of the point features (point markers)
//   lines        2D AR engine: pixels of each line string and polygon ring
//   zones_a      2D AR engine: pixels of each zone A outline ring
//   zones_b      2D AR engine: pixels of each zone B outline ring
//   targets      2D AR engine, with --targets: per box {box [x, y, width,
//                height], zone 0/1/2, snapped, ground}
//   lines_a      marker engine: pixels of each line string
//   lines_b      marker engine: pixels of each polygon ring
//   centre       ground point of the image centre
//
// A pixel the library could not compute (-2147483648) is null. A ground point
// is {"longitude_deg", "latitude_deg", "height_m"}, or null where the ray
// meets no ground.

#include <cstddef>
#include <optional>
#include <string>

#include "overlay/output/OutputFile.h"
#include "overlay/engine/OverlaySource.h"

namespace overlay {

class OutputCommit;

/// One frame's line, without a line end.
std::string resultLine(std::size_t frameNumber, std::optional<double> timeSeconds, const char* engine,
                       bool markerMode, const FrameOverlay& overlay);

/// The results file, written all or nothing with the run's other outputs:
/// lines go to a hidden file of the run's own beside it, moved to the file's
/// name by the run's commit; without commit the hidden file is removed.
class ResultsFile {
public:
    /// Throws InputError when the file exists (unless overwrite) or is not a
    /// regular file, when its folder does not exist, or when the hidden file
    /// cannot be created.
    ResultsFile(const std::string& path, bool overwrite);
    ~ResultsFile();
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    /// Appends one line. Throws std::runtime_error naming the file and the
    /// system's reason when it cannot be written.
    void add(const std::string& line);

    /// Closes the file. Throws std::runtime_error naming the file and the
    /// system's reason when the last lines cannot be written.
    void finish();
    /// Hands the closed file to the run's commit, which gives it its name
    /// (replacing an earlier file only with overwrite).
    void addTo(OutputCommit& commit);

private:
    std::string path_;
    bool overwrite_ = false;
    std::string staging_;
    std::optional<OutputFile> file_;
    bool committed_ = false;
};

}  // namespace overlay
