#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "qv_ar_engine/Records.h"

/// One frame taken by the 2D AR engine's intake, paired with its telemetry.
/// Created as one shared allocation and passed around by shared pointer.
struct InputFrame {
    /// The host's frame data pointer, kept as a value: never dereferenced, so
    /// the host may free the buffer while the frame waits in the queue.
    void* data = nullptr;
    /// Carried with the frame; nothing fills it, it is always empty.
    cv::Mat image;
    /// Frame size in pixels, as the host passed it.
    int32_t width = 0;
    int32_t height = 0;
    /// The telemetry paired with this frame (smoothed, engineering units).
    qvar::GeoInfo geo{};
};
