#pragma once

// Readable names for threads. The kernel keeps at most 15 bytes of a thread's
// name (what debuggers and `top -H` show); the full name is remembered per
// thread and returned by threadName().

#include <cstdint>
#include <string>

namespace toolkit {

/// Longest name, in bytes, that threadName() returns in full; longer names are
/// cut to this many bytes.
constexpr std::size_t kLongestThreadName = 259;

/// Names the calling thread. The kernel's copy is cut to 15 bytes; threadName()
/// returns up to kLongestThreadName bytes of `name`. Never fails.
void setThreadName(const std::string &name);

/// The calling thread's name as last given to setThreadName; on a thread that
/// was never named (or was given an empty name), its operating-system thread id
/// in decimal. Safe to call at any time, also while the process exits.
std::string threadName();

/// The operating-system id of the calling thread (the kernel's thread id, as
/// `ps -L` shows it).
int64_t systemThreadId();

} // namespace toolkit
