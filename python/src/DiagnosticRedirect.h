#pragma once

// Where the library's diagnostic lines go. By default the library writes
// them to std::cout; the module can install the library's diagnostic sink
// instead, one that hands each line to Python's logging or drops it, without
// touching std::cout (which other C++ code in the process shares).

#include <string>

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// "stdout" (the library's own default: the process's standard output),
/// "logging" (one DEBUG record per line on the logger "qv_ar_engine") or
/// "silent". Throws py::value_error for another name. GIL held; any time,
/// also while engines compute.
void setDiagnostics(const std::string& target);

/// The current target's name.
std::string diagnostics();

/// From now on lines go nowhere near Python: a line that has not yet taken
/// the GIL is dropped, and the call returns once every line already on its
/// way into Python has been logged. Called with the GIL held, at interpreter
/// shutdown, before the interpreter finalizes.
void closeDiagnostics();

}  // namespace qvpy
