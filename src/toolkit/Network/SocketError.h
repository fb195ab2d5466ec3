#pragma once

// Socket and system errors as the toolkit's negative codes and their texts, as
// used in the toolkit's messages. Each errno value maps to the code whose text
// names the same condition; numbers without a counterpart pass through
// unchanged (0 stays 0).

namespace toolkit {

/// Codes the toolkit tests for by value.
constexpr int kErrorWouldBlock = -4088;   ///< "resource temporarily unavailable"
constexpr int kErrorInterrupted = -4072;  ///< "interrupted system call"
constexpr int kErrorConnectionRefused = -4078; ///< "connection refused"

/// The toolkit's code for the errno value `errnum`. A non-blocking connect's
/// EINPROGRESS maps to kErrorWouldBlock, like EAGAIN.
int translateError(int errnum);

/// The last socket error (`network` true) or the last system error (false) of
/// the calling thread, translated; both read errno.
int lastSocketError(bool network = true);

/// The text of a code, e.g. "connection refused" for -4078. A code outside the
/// toolkit's list gives "Unknown system error <code>", formatted into a buffer
/// of the calling thread that stays valid until that thread formats the next
/// such code.
const char *errorText(int code);

} // namespace toolkit
