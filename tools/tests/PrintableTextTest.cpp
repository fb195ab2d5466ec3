/*
 * Checks how printable() and excerpt() turn arbitrary bytes into text that can be shown on a
 * terminal. Table rows pair an input with its exact output: well-formed UTF-8 mostly passes
 * through, while control characters, malformed sequences and some misleading characters become
 * \xNN escapes. Further tests cover a second pass and the cut made by an excerpt.
 */
#include <gtest/gtest.h>

#include <string>

#include "overlay/PrintableText.h"

namespace overlay {
namespace {

struct Shown {
    const char* name;
    std::string text;
    std::string printed;
};

class PrintableTextShows : public testing::TestWithParam<Shown> {};

TEST_P(PrintableTextShows, WhatATerminalCannotMisread) { EXPECT_EQ(printable(GetParam().text), GetParam().printed); }

// Some literals are split because a hex escape swallows every hex digit after it: "\x9F" followed
// directly by "e" would read as one escape. The NUL case passes its length, 4, since a plain C
// string would end after "a".
INSTANTIATE_TEST_SUITE_P(
    Bytes, PrintableTextShows,
    testing::Values(Shown{"PlainAscii", "flight.csv:12: fov_deg", "flight.csv:12: fov_deg"},
                    Shown{"WellFormedUtf8", "Stra\xC3\x9F" "e \xE2\x86\x92 \xF0\x9F\x9A\x81", "Stra\xC3\x9F" "e \xE2\x86\x92 \xF0\x9F\x9A\x81"},
                    Shown{"EscapeSequence", "\x1B[2Jgone", "\\x1B[2Jgone"},
                    Shown{"LineEndsAndTabs", "a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
                    Shown{"NulAndDelete", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
                    Shown{"Backslash", "C:\\x41", "C:\\x41"},
                    Shown{"StrayContinuationByte", "a\x80z", "a\\x80z"},
                    Shown{"OverlongSlash", "\xC0\xAF", "\\xC0\\xAF"},
                    Shown{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                    Shown{"TruncatedSequenceAtTheEnd", "ab\xE2\x86", "ab\\xE2\\x86"},
                    Shown{"C1ControlSequenceIntroducer", "\xC2\x9B" "31m", "\\xC2\\x9B31m"},
                    Shown{"RightToLeftOverride", "abc\xE2\x80\xAE" "fdp.exe", "abc\\xE2\\x80\\xAEfdp.exe"}),
    [](const testing::TestParamInfo<Shown>& info) { return std::string(info.param.name); });

TEST(PrintableText, PrintableTextStaysAsItIs) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "\xC2\x9B\xE2\x80\xAE";  // harmful even when well-formed
    const std::string once = printable(bytes);
    // Holds because a backslash is not escaped itself, so the \xNN left by the first pass comes
    // through the second unchanged.
    EXPECT_EQ(printable(once), once);
    for (const char c : once) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << once;
}

TEST(PrintableText, ExcerptCutsAfterTheGivenCharactersAndSaysSo) {
    EXPECT_EQ(excerpt("abcdef", 4), "abcd...");
    EXPECT_EQ(excerpt("abcd", 4), "abcd");
    // An escape and a UTF-8 sequence count as one character each, and are never cut in two.
    EXPECT_EQ(excerpt("\x01\xC3\xA9" "xyz", 2), "\\x01\xC3\xA9...");
    // The default limit is 40 characters, counted before escaping: 40 escapes of 4 characters each
    // plus the 3 dots give 163.
    EXPECT_EQ(excerpt(std::string(300, '\x07')).size(), 40u * 4 + 3);
}

}  // namespace
}  // namespace overlay
