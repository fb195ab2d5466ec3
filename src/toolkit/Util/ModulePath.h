#pragma once

// Where the running code comes from: the host process's executable and the
// library's own file. The logger is named after the first and tags every
// record with the second.

#include <string>

namespace toolkit {

/// Full path of the host process's executable (`ofProcess` true) or of the file
/// that holds this library's code (false); "./" when it cannot be read. Every
/// '\\' in the path is replaced by '/'.
std::string modulePath(bool ofProcess);

/// The part of modulePath(ofProcess) after its last '/' (the whole string when
/// it has none); empty when the path cannot be read.
std::string moduleFileName(bool ofProcess);

/// moduleFileName(false), computed once when the library is loaded.
const std::string &libraryFileName();

} // namespace toolkit
