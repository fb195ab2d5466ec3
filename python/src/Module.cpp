// The extension module qv_ar_engine._core: the library's two engines, its
// telemetry record and the routing of its diagnostic lines, for Python.

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ArEngineBinding.h"
#include "DiagnosticRedirect.h"
#include "EngineSupport.h"
#include "FootprintBinding.h"
#include "KlvBinding.h"
#include "KlvItemsBinding.h"
#include "MarkerEngineBinding.h"
#include "PixelArrays.h"
#include "ResultTypes.h"
#include "SettingsBinding.h"
#include "TelemetryBinding.h"
#include "VmtiBinding.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, module) {
    module.doc() = "Augmented-reality overlays for geo-referenced aerial video (the qv_ar_engine library).";
    // The library's version, which the build gives the module.
    module.attr("__version__") = QVAR_PYTHON_VERSION;
    // pybind11 looks NumPy's API up once, in a function-local static, on
    // first use. Were that first use on an engine's worker (a callback's
    // arrays) while the main thread, holding the GIL, also reached it, the
    // worker would wait for the GIL inside the initialiser and the main
    // thread for the initialiser: do it here, before any worker exists.
    py::module_::import("numpy");
    (void)py::array_t<int32_t>(0);
    (void)py::array_t<double>(0);

    qvpy::bindResultTypes(module);
    qvpy::bindPolylineSequence(module);
    qvpy::bindTelemetry(module);
    qvpy::bindSettings(module);
    qvpy::bindArEngine(module);
    qvpy::bindMarkerEngine(module);
    qvpy::bindKlv(module);
    qvpy::bindVmti(module);
    qvpy::bindKlvItems(module);
    qvpy::bindFootprint(module);

    module.def("set_diagnostics", &qvpy::setDiagnostics, py::arg("target"),
               "Sends the library's diagnostic lines to 'stdout' (the library's default: the process's "
               "standard output), to 'logging' (one DEBUG record per line on the logger 'qv_ar_engine') or "
               "drops them ('silent'), through the library's diagnostic sink: the process's std::cout is "
               "neither redirected nor reformatted. Any time, also while engines compute.");
    module.def("diagnostics", &qvpy::diagnostics, "Where the library's diagnostic lines go now.");

    // Before the interpreter shuts down, while threads can still take the GIL:
    // end every worker, then let no diagnostic line into Python any more.
    py::module_::import("atexit").attr("register")(py::cpp_function([]() {
        qvpy::shutdownLiveEngines();
        qvpy::closeDiagnostics();
    }));
}
