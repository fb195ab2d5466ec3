#pragma once

// Where the library's diagnostic lines go. Both engines write progress lines
// (their texts are part of each operation's description) and loading a
// dataset writes GDAL's version; by default each line goes to std::cout,
// ended and flushed. A host that wants them elsewhere (its own log, a
// window, nowhere) installs a sink: from then on every line goes to the
// sink, and the library neither writes to std::cout nor changes its format
// flags.

#include <functional>
#include <string_view>

#include "qv_ar_engine/Export.h"

namespace qvar {

/// Receives one diagnostic line, without its line end. The view is valid
/// only during the call. Called on whichever thread writes the line: the
/// host's own threads, an engine's worker, the library's pool threads;
/// several calls may run at the same time, so the sink must be thread-safe.
/// It may call setDiagnosticSink. An exception it throws is dropped with the
/// line; the operation that wrote the line goes on.
using DiagnosticSink = std::function<void(std::string_view line)>;

/// Installs `sink` for every diagnostic line of the library (both engines,
/// every engine in the process), replacing the sink installed before; an
/// empty sink restores the default, std::cout. A line being delivered while
/// the sink is replaced still reaches the sink it started with, which stays
/// alive until that call returns. Any thread, at any time.
QVAR_EXPORT void setDiagnosticSink(DiagnosticSink sink);

}  // namespace qvar
