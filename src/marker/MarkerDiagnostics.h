#pragma once

#include <string_view>

#include "toolkit/Util/DiagnosticLine.h"

namespace qvmarker {

/// Two U+FFFD replacement characters (UTF-8), the tail of the worker's
/// progress lines.
inline constexpr std::string_view kReplacementPair = "\xEF\xBF\xBD\xEF\xBF\xBD";

/// Progress lines of the marker engine go out exactly as those of the 2D AR
/// engine: text and line end in one write, flushed, so lines of the host
/// thread, the worker and the pool threads never interleave.
using toolkit::writeDiagnosticLine;

}  // namespace qvmarker
