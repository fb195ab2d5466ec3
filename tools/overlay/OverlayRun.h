#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "overlay/input/DatasetReading.h"
#include "overlay/OverlayOptions.h"

namespace overlay {

/// What a finished run did.
struct OverlaySummary {
    std::string engine;            ///< the engine's name
    bool checksPose = false;       ///< the engine has a pose check (the 2D AR engine)
    std::size_t written = 0;       ///< images written
    std::size_t drawn = 0;         ///< frames with an overlay
    std::size_t refused = 0;       ///< frames the pose check refused
    double meanLibrarySeconds = 0.0;  ///< mean time of the library's calls per drawn frame
    DatasetCounts dataset;         ///< what the library loaded from the dataset
    std::size_t inView = 0;        ///< drawn frames with a feature in view
    std::vector<std::string> warnings;  ///< what makes the run's images suspect, one line each
    std::size_t footprints = 0;    ///< frames written to the footprint file
};

/// The run was interrupted; nothing was left in the output folder.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

/// Reads the inputs, drives the engine frame by frame and writes one PNG per
/// drawn frame into the output folder, all or nothing, and with
/// options.results one JSON line per drawn frame (ResultsFile). Progress goes to
/// messages. interrupted is polled between frames. Throws InputError for bad
/// input, UsageError for a frame range outside the telemetry, Interrupted,
/// and std::runtime_error for other failures.
OverlaySummary renderOverlay(const OverlayOptions& options, std::ostream& messages, bool progressIsInteractive,
                             const std::function<bool()>& interrupted);

/// The name of frame index's image (from 0), numbered from 1.
std::string frameFileName(std::size_t index);

}  // namespace overlay
