#pragma once

// The ground footprint of a frame and the vertices of a vector dataset, for
// Python.

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// Adds FootprintCalculator, FrameFootprint, the RAY_* values,
/// readDatasetVertices and DatasetVertices to the module.
void bindFootprint(py::module_& module);

}  // namespace qvpy
