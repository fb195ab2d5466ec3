#pragma once

#include <cstdint>

#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Records.h"

namespace qvmarker {

/// One input of the marker engine's asynchronous path, queued by inputData
/// and computed by the worker. The marker lists are copies, so the host may
/// change or release its own lists as soon as inputData returns.
struct InputGeodeticInfo {
    void* data;               ///< the host's pointer, handed back to the callback; never read
    qvar::GeoInfo geo;        ///< the input's telemetry in engineering units
    int32_t width;            ///< frame width (pixels)
    int32_t height;           ///< frame height (pixels)
    MarkerPoints points;      ///< point markers
    MarkerPolylines linesA;   ///< first polyline list
    MarkerPolylines linesB;   ///< second polyline list
};

}  // namespace qvmarker
