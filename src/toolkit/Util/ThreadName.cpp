#include "toolkit/Util/ThreadName.h"

#include <cstring>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace toolkit {

namespace {

// The kernel's limit for a thread name, without the terminating zero.
constexpr std::size_t kKernelThreadNameBytes = 15;

// A plain buffer rather than a std::string: it has no destructor, so the name
// stays readable while the thread's other thread-local objects are destroyed
// (records made during process exit still carry it).
thread_local char t_threadName[kLongestThreadName + 1] = {};

} // namespace

void setThreadName(const std::string &name) {
    const std::size_t kept = name.size() < kLongestThreadName ? name.size() : kLongestThreadName;
    std::memcpy(t_threadName, name.data(), kept);
    t_threadName[kept] = '\0';

    char kernelName[kKernelThreadNameBytes + 1] = {};
    std::memcpy(kernelName, name.data(), kept < kKernelThreadNameBytes ? kept : kKernelThreadNameBytes);
    pthread_setname_np(pthread_self(), kernelName);
}

std::string threadName() {
    if (t_threadName[0] != '\0') {
        return t_threadName;
    }
    return std::to_string(systemThreadId());
}

int64_t systemThreadId() {
    return static_cast<int64_t>(syscall(SYS_gettid));
}

} // namespace toolkit
