#include "DiagnosticRedirect.h"

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "EngineSupport.h"
#include "qv_ar_engine/Diagnostics.h"

namespace qvpy {
namespace {

enum class Target { kStandardOutput, kLogging, kSilent };

// The target's name for diagnostics(). Guarded by the GIL.
Target gTarget = Target::kStandardOutput;

// The logger "qv_ar_engine", looked up once and kept for the whole process,
// so that no thread ever releases it.
PyObject* gLogger = nullptr;

// Lines between their check of gClosed and their return from Python.
// closeDiagnostics waits for them, so that none takes the GIL once the
// interpreter finalizes (a thread that does is ended by the interpreter, and
// the library's threads must not be).
std::atomic<int> gLinesInPython{0};
std::atomic<bool> gClosed{false};

void logLine(std::string_view line) {
    gLinesInPython.fetch_add(1, std::memory_order_seq_cst);
    if (gClosed.load(std::memory_order_seq_cst) || interpreterStopping() || !Py_IsInitialized()) {
        gLinesInPython.fetch_sub(1, std::memory_order_seq_cst);
        return;
    }
    {
        // Any thread: an engine's worker, the library's pool threads, or a
        // host thread that released the GIL around a library call (the
        // thread's own state is taken back then).
        const PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        // A host thread may carry a pending exception into the library call.
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* text = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace");
        PyObject* result = text == nullptr ? nullptr : PyObject_CallMethod(gLogger, "debug", "sO", "%s", text);
        if (result == nullptr) {
            PyErr_WriteUnraisable(gLogger);
        }
        Py_XDECREF(result);
        Py_XDECREF(text);
        PyErr_Restore(type, value, traceback);
        PyGILState_Release(gil);
    }
    gLinesInPython.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace

void setDiagnostics(const std::string& name) {
    Target target;
    if (name == "stdout") {
        target = Target::kStandardOutput;
    } else if (name == "logging") {
        target = Target::kLogging;
    } else if (name == "silent") {
        target = Target::kSilent;
    } else {
        throw py::value_error("diagnostics go to 'stdout', 'logging' or 'silent', not '" + name + "'");
    }
    if (target == Target::kLogging && gLogger == nullptr) {
        gLogger = py::module_::import("logging").attr("getLogger")("qv_ar_engine").release().ptr();
    }
    gTarget = target;
    // Installed with the GIL released: the library may be delivering a line
    // to the sink it replaces, which waits for the GIL.
    GilRelease release;
    switch (target) {
        case Target::kStandardOutput:
            qvar::setDiagnosticSink({});
            break;
        case Target::kLogging:
            qvar::setDiagnosticSink(&logLine);
            break;
        case Target::kSilent:
            qvar::setDiagnosticSink([](std::string_view) {});
            break;
    }
}

std::string diagnostics() {
    switch (gTarget) {
        case Target::kLogging:
            return "logging";
        case Target::kSilent:
            return "silent";
        case Target::kStandardOutput:
            break;
    }
    return "stdout";
}

void closeDiagnostics() {
    gClosed.store(true, std::memory_order_seq_cst);
    GilRelease release;
    while (gLinesInPython.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace qvpy
