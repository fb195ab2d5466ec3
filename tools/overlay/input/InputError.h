#pragma once

#include <stdexcept>
#include <string>

namespace overlay {

/// A problem with one of the tool's input files: a missing or unreadable file,
/// a malformed row, a value the telemetry record cannot hold, an image of the
/// wrong size. what() is one line that names the file (and the line, where
/// there is one) and says what is wrong, ready to be shown to the user.
class InputError : public std::runtime_error {
public:
    InputError(const std::string& file, const std::string& problem)
        : std::runtime_error(file + ": " + problem) {}
    InputError(const std::string& file, long line, const std::string& problem)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + problem) {}
};

}  // namespace overlay
