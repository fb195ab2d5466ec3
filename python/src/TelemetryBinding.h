#pragma once

// The telemetry record as a Python class: built from keyword arguments in
// degrees and metres or from its 46 bytes.

#include <pybind11/pybind11.h>

#include "qv_ar_engine/Records.h"

namespace qvpy {

namespace py = pybind11;

/// Adds TelemetryRecord to the module.
void bindTelemetry(py::module_& module);

}  // namespace qvpy
