#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace qvmarker {

/// Two U+FFFD replacement characters (UTF-8), the tail of the worker's
/// progress lines.
inline constexpr std::string_view kReplacementPair = "\xEF\xBF\xBD\xEF\xBF\xBD";

/// Writes one progress line of the marker engine to standard output and
/// flushes it. The text and its line end go out in one write, so lines of the
/// host thread, the worker and the pool threads never interleave.
inline void writeDiagnosticLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

}  // namespace qvmarker
