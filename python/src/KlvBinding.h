#pragma once

// The KLV telemetry of aerial video (UAS Datalink Local Set packets) for
// Python: decoding, scanning, encoding, and the conversion into a
// TelemetryRecord.

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// Adds UasDatalinkSet, DecodedPacket, BufferScan, UAS_DATALINK_KEY and the
/// KLV functions to the module.
void bindKlv(py::module_& module);

}  // namespace qvpy
