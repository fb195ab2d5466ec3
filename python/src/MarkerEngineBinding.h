#pragma once

// The marker engine as a Python class, and its factory.

#include <pybind11/pybind11.h>

#include "qv_ar_engine/MarkerEngine.h"

namespace qvpy {

namespace py = pybind11;

/// Adds MarkerEngine and create_marker_engine to the module.
void bindMarkerEngine(py::module_& module);

}  // namespace qvpy
