#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv_ar_engine/EngineConstants.h"
#include "overlay/input/TelemetryFile.h"
#include "qv_ar_engine/Records.h"

namespace overlay {

/// The overlay tool's command line.
struct OverlayOptions {
    std::string dataset;                    ///< vector dataset, any GDAL opens
    std::string settings;                   ///< camera settings file
    std::string telemetry;                  ///< telemetry CSV or binary records
    TelemetryFormat telemetryFormat = TelemetryFormat::kAuto;
    std::string frames;                     ///< image or folder to draw on; empty: plain background
    std::string video;                      ///< video file or stream URL: frames and telemetry from it
    bool strict = false;                    ///< with video: a packet the decoder refuses is an error
    bool live = false;                      ///< with a video file: read it as a live stream at its frame rate
    std::string pngOut;                     ///< with --video: also one PNG per frame into this folder
    std::string out = "out";                ///< output folder
    bool overwrite = false;                 ///< replace an earlier run's frames (and results file)
    std::string results;                    ///< JSON Lines file of what was computed; empty: none
    bool marker = false;                    ///< the marker engine instead of the 2D AR engine
    double markerHeightOffset = qvar::kDatasetHeightOffsetMetres;      ///< metres added to the dataset's heights for the marker lists
    int zoneWidthA = 12;                    ///< 1e-5 degrees, about a metre
    int zoneWidthB = 30;
    qvar::TargetBoxes targets;              ///< boxes for target snapping; empty: snapping off
    bool klvTargets = false;                ///< --targets klv: each frame's own detections, snapping on
    std::string elevation;                  ///< elevation model for the library; empty: the plane model
    std::string elevationDatum = "EGM96";   ///< what the model's heights measure from: EGM96 or ellipsoid
    bool ellipsoidEarth = false;            ///< --earth ellipsoid: the engines compute on the WGS 84 ellipsoid
    std::string footprints;                 ///< vector file for the frames' footprints; empty: none
    std::string viewer;                     ///< folder for the map viewer; empty: none
    std::string viewerTiles;                ///< tile server URL template for the viewer's background map
    std::size_t first = 0;                  ///< first frame drawn (from 0)
    std::size_t count = 0;                  ///< frames drawn; 0: all from first
    bool progress = true;
    std::size_t encoders = 0;               ///< PNG encoder threads; 0: one per processor, at most 4
    bool help = false;
    // Telemetry beside a video (drone subtitles, a CSV in other columns).
    std::optional<double> horizontalFieldOfView;  ///< --hfov: degrees, instead of the telemetry's
    std::string columns;                    ///< --columns: the CSV's column mapping; empty: the tool's own columns
    double timeOffset = 0.0;                ///< --time-offset: seconds added to a frame's time for the telemetry's
    /// --mux: a transport stream of the video with KLV made from the telemetry;
    /// without --dataset the video is copied, with it the annotated video.
    std::string mux;
};

/// A command line the tool cannot run; what() says why, in one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Parses the arguments after the program name. Options take their value as
/// the next argument or after '='. Throws UsageError.
OverlayOptions parseOverlayOptions(const std::vector<std::string>& arguments);

/// The --help text: every option with its default.
std::string overlayHelp(const std::string& program);

}  // namespace overlay
