#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>

#include "overlay/input/TelemetryEncoding.h"
#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/KlvVmti.h"

namespace overlay {

/// The local set a camera would send with a frame of the given telemetry
/// (degrees and metres): heading, attitude (also as full-range items),
/// position, sea-level altitude with the ground height as frame centre
/// elevation, horizontal and vertical field of view (the vertical one from
/// sensorAspect, sensor height over width), gimbal angles, and the time
/// stamp startMicroseconds + frame / framesPerSecond.
qvar::klv::UasDatalinkSet sampleLocalSet(const TelemetryValues& values, double sensorAspect, std::size_t frame,
                                         double framesPerSecond, std::uint64_t startMicroseconds);

/// What to render.
struct SampleVideoSettings {
    std::string dataset;      ///< the town
    std::string settings;     ///< the camera
    std::string flight;       ///< telemetry CSV or records
    std::string out;          ///< the transport stream written
    cv::Size size{1920, 1080};
    std::size_t frames = 0;   ///< 0: every row of the flight
    double framesPerSecond = 1.0;  ///< the flight's rows are this far apart
    /// Detections per frame carried as a VMTI set in each packet (item 74):
    /// boxes of ids 1 to N that drift across the frame; 0: none.
    std::size_t detections = 0;
};

/// The VMTI set of frame `frame` of a size x size video: `count` boxes of
/// ids 1 to count, confidences 50 to 99, laid out on a grid and drifting to
/// the right by a few pixels a frame (wrapping at the edge).
qvar::klv::VmtiSet sampleDetections(std::size_t count, std::size_t frame, cv::Size size);

/// Renders a plain aerial picture of the dataset from the flight's camera for
/// every row of the flight (a textured ground of fields, the areas filled,
/// the roads and paths drawn, the points as small roofs), projected by the
/// library's marker engine, and writes it as H.264 with the flight as
/// synchronous KLV local sets into a transport stream. Returns the number of
/// frames. Throws InputError for bad input and std::runtime_error when the
/// video cannot be written.
std::size_t writeSampleVideo(const SampleVideoSettings& settings);

}  // namespace overlay
