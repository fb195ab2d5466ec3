#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace toolkit {

/// Writes one progress line of an engine to standard output and flushes it.
/// The text and its line end go out in a single write, so lines written by
/// several threads at the same time never interleave.
inline void writeDiagnosticLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

}  // namespace toolkit
