#pragma once

#include "overlay/input/TelemetryEncoding.h"
#include "qv_ar_engine/Records.h"

namespace overlay {

/// The telemetry of one frame as the tool hands it to the library, with its
/// values in engineering units for the caption.
struct TelemetryFrame {
    qvar::TelemetryRecord record;
    TelemetryValues values;
    long line;  ///< line of the CSV, or number of the binary record (from 1)
};

}  // namespace overlay
