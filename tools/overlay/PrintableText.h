#pragma once

// Text from files and from the command line made safe to show on a terminal.

#include <cstddef>
#include <string>

namespace overlay {

/// The text with every byte that a terminal could take for a control
/// sequence written as \xNN: ASCII control bytes and DEL, bytes that are not
/// part of well-formed UTF-8, and the UTF-8 forms of the C1 controls and of
/// the bidirectional overrides, and the backslash itself, so that an escape
/// is never ambiguous. Other printable ASCII and well-formed UTF-8 pass
/// unchanged.
std::string printable(const std::string& text);

/// printable(text) cut after maxCharacters characters (a \xNN escape counts
/// as one, so is a UTF-8 sequence), with "..." where it was cut. For echoing
/// a piece of a file in a one-line message.
std::string excerpt(const std::string& text, std::size_t maxCharacters = 40);

}  // namespace overlay
