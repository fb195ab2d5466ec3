/*
 * Pins down the translation of system error numbers into the toolkit's own negative codes, and the
 * texts given for those codes. Tables cover chosen conditions and resolver codes, while a sweep
 * over the system numbers checks that no translated code lacks a text. The remaining tests deal
 * with the fallback text, which is built from the number and so must fit the longest int and stay
 * separate between threads.
 */
#include "toolkit/Network/SocketError.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace toolkit {
namespace {

// A system number, the code it must become and the text of that code.
struct Translation {
    int errnum;
    int code;
    const char *text;
};

class ErrorTranslation : public ::testing::TestWithParam<Translation> {};

TEST_P(ErrorTranslation, MapsTheSystemNumberToTheCodeOfTheSameCondition) {
    const Translation &t = GetParam();
    // errno is set anew before each call, because the first call or the assertion may change it.
    // Both values of the flag must give the same code.
    errno = t.errnum;
    EXPECT_EQ(lastSocketError(true), t.code);
    errno = t.errnum;
    EXPECT_EQ(lastSocketError(false), t.code);
    EXPECT_STREQ(errorText(t.code), t.text);
}

// EAGAIN, EWOULDBLOCK and EINPROGRESS share one code, so callers need a single check for "not
// yet". The last two rows pass through unchanged: ENOTTY stays 25 and gets the fallback text.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ErrorTranslation,
    ::testing::Values(Translation{EAGAIN, -4088, "resource temporarily unavailable"},
                      Translation{EWOULDBLOCK, -4088, "resource temporarily unavailable"},
                      Translation{EINPROGRESS, -4088, "resource temporarily unavailable"},
                      Translation{EINTR, -4072, "interrupted system call"},
                      Translation{ECONNREFUSED, -4078, "connection refused"},
                      Translation{ECONNRESET, -4077, "connection reset by peer"},
                      Translation{EADDRINUSE, -4091, "address already in use"},
                      Translation{EINVAL, -4071, "invalid argument"},
                      Translation{ENOENT, -4058, "no such file or directory"},
                      Translation{EMFILE, -4066, "too many open files"},
                      Translation{EPIPE, -4047, "broken pipe"},
                      Translation{ETIMEDOUT, -4039, "connection timed out"},
                      Translation{EBADF, -4083, "bad file descriptor"},
                      Translation{ENOTSOCK, -4050, "socket operation on non-socket"},
                      Translation{EOPNOTSUPP, -4049, "operation not supported on socket"},
                      Translation{ENETDOWN, -4063, "network is down"},
                      Translation{ENOSYS, -4054, "function not implemented"},
                      Translation{EREMOTEIO, -4030, "remote I/O error"},
                      Translation{0, 0, "Unknown system error 0"},
                      Translation{ENOTTY, ENOTTY, "Unknown system error 25"}));

// Sweeps 1 to 133, so a translation added in that range without a text fails here even if the
// table above has no row for it.
TEST(ErrorTranslation, EveryTranslatedSystemNumberHasAText) {
    for (int errnum = 1; errnum < 134; ++errnum) {
        const int code = translateError(errnum);
        if (code == errnum) {
            continue; // passes through
        }
        EXPECT_LT(code, 0) << errnum;
        // find returns 0 only when the text starts with the fallback wording, so any other result
        // means the code has a text of its own.
        EXPECT_NE(std::string(errorText(code)).find("Unknown system error"), 0u)
            << "errno " << errnum << " became " << code << " without a text";
    }
}

struct ResolverText {
    int code;
    const char *text;
};

class ResolverErrorText : public ::testing::TestWithParam<ResolverText> {};

TEST_P(ResolverErrorText, IsKnown) {
    EXPECT_STREQ(errorText(GetParam().code), GetParam().text);
}

// The last two codes have no text and show that negative numbers keep their sign in the fallback.
INSTANTIATE_TEST_SUITE_P(Codes, ResolverErrorText,
                         ::testing::Values(ResolverText{-3000, "address family not supported"},
                                           ResolverText{-3008, "unknown node or service"},
                                           ResolverText{-3014, "resolved protocol is unknown"},
                                           ResolverText{-3012, "Unknown system error -3012"},
                                           ResolverText{-4087, "Unknown system error -4087"}));

// The lowest int gives the longest text: 21 characters of wording plus 11 for the number, 33 bytes
// with the terminator.
TEST(UnknownErrorText, HoldsTheWholeNumberEvenForTheLowestInt) {
    EXPECT_STREQ(errorText(INT_MIN), "Unknown system error -2147483648");
    EXPECT_STREQ(errorText(INT_MAX), "Unknown system error 2147483647");
}

TEST(UnknownErrorText, ConcurrentCallersEachSeeTheirOwnText) {
    // The text is compared right after the call, while the other thread is formatting a different
    // number. A buffer shared by both would sooner or later show the wrong one.
    auto formatMany = [](int code, int *mismatches) {
        const std::string expected = "Unknown system error " + std::to_string(code);
        for (int i = 0; i < 20000; ++i) {
            const char *text = errorText(code);
            if (expected != text) {
                ++*mismatches;
            }
        }
    };
    // Each thread counts in its own variable, read only after the joins, so the counters need no
    // lock.
    int firstMismatches = 0;
    int secondMismatches = 0;
    std::thread first(formatMany, 11111, &firstMismatches);
    std::thread second(formatMany, -22222, &secondMismatches);
    first.join();
    second.join();
    EXPECT_EQ(firstMismatches, 0);
    EXPECT_EQ(secondMismatches, 0);
}

} // namespace
} // namespace toolkit
