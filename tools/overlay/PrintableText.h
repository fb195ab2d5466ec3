#pragma once

// Text from files and from the command line made safe to show on a terminal.

#include <cstddef>
#include <string>

namespace overlay {

/// The text with every byte that a terminal could take for a control
/// sequence written as \xNN: ASCII control bytes and DEL, bytes that are not
/// part of well-formed UTF-8, and the UTF-8 forms of the C1 controls and of
/// the bidirectional overrides. Printable ASCII and other well-formed UTF-8
/// pass unchanged, a backslash too, so that printable text stays as it is
/// (printable(printable(t)) == printable(t)) and a message may be made
/// printable once more as a whole.
std::string printable(const std::string& text);

/// printable(text) cut after maxCharacters characters (a \xNN escape counts
/// as one, so is a UTF-8 sequence), with "..." where it was cut. For echoing
/// a piece of a file in a one-line message.
std::string excerpt(const std::string& text, std::size_t maxCharacters = 40);

}  // namespace overlay
