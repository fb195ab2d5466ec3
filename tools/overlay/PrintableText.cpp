/*
 * Rewrites text so that a terminal shows it instead of acting on it. Both public functions run the
 * same loop, which takes one character at a time, copies printable ASCII and harmless UTF-8, and
 * writes other bytes as \xNN. They differ only in the limit they pass and in what they do when
 * text is cut.
 */
#include "overlay/PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace overlay {
namespace {

// The length of the well-formed UTF-8 sequence at text[at] and its code
// point, or 0 when the bytes there are not one (overlong forms, surrogates and
// values beyond U+10FFFF are not).
std::size_t utf8Sequence(const std::string& text, std::size_t at, uint32_t& codePoint) {
    // Does not check bounds: the caller guarantees at < text.size(), and later bytes are read only
    // after the length check below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    uint32_t minimum;
    // C0 and C1 are left out because they could only start overlong forms, and F5 and above
    // because they lie beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    // E0 80 80 passes the byte checks but decodes to 0, below the minimum of 0x800, so it is
    // refused as overlong.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// Code points that some terminals act on or that reorder the text around them.
bool isHarmful(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// The unsigned parameter matters: a negative char would be widened and print as \xFFFFFF9B instead
// of \x9B.
std::string escaped(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

std::string printablePrefix(const std::string& text, std::size_t maxCharacters, bool& cut) {
    std::string result;
    std::size_t characters = 0;
    std::size_t at = 0;
    cut = false;
    while (at < text.size()) {
        // Tested only while text remains, so a text of exactly maxCharacters is not marked as cut.
        if (characters == maxCharacters) {
            cut = true;
            break;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            result += static_cast<char>(byte);
            ++at;
        } else if (uint32_t codePoint = 0; byte >= 0x80) {
            // At length 0 only one byte is escaped and decoding resumes at the next, so C3
            // followed by "A" gives \xC3A.
            const std::size_t length = utf8Sequence(text, at, codePoint);
            if (length > 0 && !isHarmful(codePoint)) {
                result.append(text, at, length);
                at += length;
            } else {
                // A harmful sequence is escaped byte by byte, as one character.
                const std::size_t bytes = length > 0 ? length : 1;
                for (std::size_t i = 0; i < bytes; ++i) result += escaped(static_cast<unsigned char>(text[at + i]));
                at += bytes;
            }
        } else {
            result += escaped(byte);
            ++at;
        }
        ++characters;
    }
    return result;
}

}  // namespace

std::string printable(const std::string& text) {
    bool cut = false;
    // Each character uses at least one byte, so this limit never cuts.
    return printablePrefix(text, text.size(), cut);
}

std::string excerpt(const std::string& text, std::size_t maxCharacters) {
    bool cut = false;
    std::string result = printablePrefix(text, maxCharacters, cut);
    if (cut) result += "...";
    return result;
}

}  // namespace overlay
