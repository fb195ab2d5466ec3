#pragma once

// Where the library's diagnostic lines go. The library writes them to
// std::cout; the module shares that stream with the library (one libstdc++ in
// the process), so it can give the stream another buffer without changing the
// library: one that hands each line to Python's logging, or drops it.

#include <string>

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// "stdout" (the library's own default: the process's standard output),
/// "logging" (one DEBUG record per line on the logger "qv_ar_engine") or
/// "silent". Throws py::value_error for another name. GIL held; switch while
/// no engine computes.
void setDiagnostics(const std::string& target);

/// The current target's name.
std::string diagnostics();

/// Gives std::cout its own buffer back (at interpreter shutdown).
void restoreStandardOutput();

}  // namespace qvpy
