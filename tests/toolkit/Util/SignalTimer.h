#pragma once

// A signal every few microseconds, as a host with an interval timer gets
// them: SIGALRM from setitimer, with a handler installed without SA_RESTART,
// so that every blocking system call the signal interrupts fails with EINTR
// unless the caller retries it.

#include <signal.h>
#include <sys/time.h>

#include <atomic>

namespace toolkit {
namespace testing {

class SignalTimer {
public:
    explicit SignalTimer(long intervalUs) {
        struct sigaction action {};
        action.sa_handler = &SignalTimer::count;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        sigaction(SIGALRM, &action, &previous_);
        itimerval timer{};
        timer.it_interval.tv_usec = intervalUs;
        timer.it_value.tv_usec = intervalUs;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~SignalTimer() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    SignalTimer(const SignalTimer &) = delete;
    SignalTimer &operator=(const SignalTimer &) = delete;

    /// Signals handled so far in this process.
    static int delivered() { return counter().load(std::memory_order_relaxed); }

private:
    static std::atomic<int> &counter() {
        static std::atomic<int> signals{0};
        return signals;
    }
    static void count(int) { counter().fetch_add(1, std::memory_order_relaxed); }

    struct sigaction previous_ {};
};

}  // namespace testing
}  // namespace toolkit
