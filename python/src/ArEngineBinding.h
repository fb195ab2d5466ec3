#pragma once

// The 2D AR engine as a Python class, and its factory.

#include <string>

#include <pybind11/pybind11.h>

#include "qv_ar_engine/ArEngine.h"

namespace qvpy {

namespace py = pybind11;

/// Adds ArEngine and create_2d_ar_engine to the module.
void bindArEngine(py::module_& module);

}  // namespace qvpy
