#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace toolkit {

/// Hands `text` (one line without its line end) to the host's diagnostic
/// sink; returns false, doing nothing, when no sink is installed.
bool sendToDiagnosticSink(std::string_view text);

/// Whether a host's diagnostic sink is installed: while it is, the library
/// leaves std::cout and its flags alone.
bool diagnosticSinkInstalled();

/// Writes one progress line of an engine to the host's diagnostic sink, or
/// without one to standard output, flushed. The text and its line end go out
/// in a single write, so lines written by several threads at the same time
/// never interleave.
inline void writeDiagnosticLine(std::string_view text) {
    if (sendToDiagnosticSink(text)) {
        return;
    }
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

/// writeDiagnosticLine for a line that already ends in '\n' and is flushed
/// later with flushDiagnosticLines, together with the lines written after it.
inline void writeUnflushedDiagnosticLine(std::string_view lineWithEnd) {
    if (!lineWithEnd.empty() && sendToDiagnosticSink(lineWithEnd.substr(0, lineWithEnd.size() - 1))) {
        return;
    }
    std::cout.write(lineWithEnd.data(), static_cast<std::streamsize>(lineWithEnd.size()));
}

/// Flushes standard output after writeUnflushedDiagnosticLine; nothing while
/// a sink is installed.
inline void flushDiagnosticLines() {
    if (!diagnosticSinkInstalled()) {
        std::cout.flush();
    }
}

}  // namespace toolkit
