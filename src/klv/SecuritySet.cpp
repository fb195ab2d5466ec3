/*
 * Converts a security local set between its KLV bytes and a SecuritySet, and builds a readable
 * marking line from the decoded values. Decoding walks the items with coding::forEachItem and
 * gives up the whole set at the first item that fails its length check; tags without a member of
 * their own are kept raw, so encoding can write them back. Encoding emits an item only for members
 * that are present. Object country codes are the one text that changes form on the way: UTF-16 in
 * the bytes, UTF-8 in the set.
 */
#include "KlvCoding.h"
#include "qv_ar_engine/KlvSecurity.h"

namespace qvar {
namespace klv {
namespace {

using coding::bigEndian;

// Object country codes travel as UTF-16 (big-endian); the set holds UTF-8.
std::string utf8OfUtf16(const std::uint8_t* value, std::size_t size) {
    std::string text;
    // Steps by whole 16-bit units, so a single byte left over at the end is ignored;
    // decodeSecuritySet refuses odd lengths before calling.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint32_t code = static_cast<std::uint32_t>(value[i]) << 8 | value[i + 1];
        // A high surrogate is joined with the next unit only if that unit lies within size and is
        // a low surrogate. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired
        // surrogate stays as it is and takes the three-byte form below, which utf16OfUtf8 turns
        // back into the same unit.
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < size) {
            const std::uint32_t low = static_cast<std::uint32_t>(value[i + 2]) << 8 | value[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                // Skips the low surrogate, in addition to the loop's own step of two.
                i += 2;
            }
        }
        // The code's size picks one to four bytes: the lead byte carries the top bits, each later
        // byte six more. 0xE9 becomes C3 A9.
        if (code < 0x80) {
            text.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            text.push_back(static_cast<char>(0xC0 | code >> 6));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | code >> 12));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | code >> 18));
            text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return text;
}

// The reverse of utf8OfUtf16, giving big-endian units without a byte order mark.
std::vector<std::uint8_t> utf16OfUtf8(const std::string& text) {
    std::vector<std::uint8_t> out;
    auto unit = [&out](std::uint32_t code) {
        out.push_back(static_cast<std::uint8_t>(code >> 8));
        out.push_back(static_cast<std::uint8_t>(code));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto first = static_cast<std::uint8_t>(text[i]);
        std::uint32_t code = first;
        std::size_t extra = 0;
        // The lead byte tells how many continuation bytes follow and which of its own bits belong
        // to the code.
        if (first >= 0xF0) {
            code = first & 0x07;
            extra = 3;
        } else if (first >= 0xE0) {
            code = first & 0x0F;
            extra = 2;
        } else if (first >= 0xC0) {
            code = first & 0x1F;
            extra = 1;
        }
        ++i;
        // The check on i keeps a sequence cut off by the end of the text from reading past it.
        for (std::size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
            code = code << 6 | (static_cast<std::uint8_t>(text[i]) & 0x3F);
        }
        // Codes beyond 16 bits need two units: 0x1F600 less 0x10000 is 0xF600, whose upper bits
        // give D83D and lower ten bits DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

std::string textOf(const std::uint8_t* value, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(value), size);
}

// An absent text writes nothing, while a present but empty one writes an item of length zero, so
// the difference survives a round trip.
void appendText(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::optional<std::string>& text) {
    if (text) coding::appendItem(out, tag, std::vector<std::uint8_t>(text->begin(), text->end()));
}

void appendByte(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::optional<std::uint8_t>& value) {
    if (value) coding::appendItem(out, tag, *value, 1);
}

}  // namespace

std::string securityClassificationName(std::uint8_t classification) {
    switch (classification) {
        case 1: return "UNCLASSIFIED";
        case 2: return "RESTRICTED";
        case 3: return "CONFIDENTIAL";
        case 4: return "SECRET";
        case 5: return "TOP SECRET";
        default: return "";
    }
}

// Without a classification that has a name there is no marking at all, whatever else is set.
// Otherwise the non-empty parts follow in fixed order, as in "SECRET//A//B//REL TO C".
std::string securityMarking(const SecuritySet& security) {
    if (!security.classification) return "";
    std::string marking = securityClassificationName(*security.classification);
    if (marking.empty()) return "";
    for (const std::string& sci : security.sciShiInformation) {
        if (!sci.empty()) marking += "//" + sci;
    }
    if (security.caveats && !security.caveats->empty()) marking += "//" + *security.caveats;
    if (security.releasingInstructions && !security.releasingInstructions->empty()) {
        marking += "//REL TO " + *security.releasingInstructions;
    }
    return marking;
}

// Zero bytes give an empty set, not nullopt. When a tag repeats, the last value wins, except for
// tag 4 and the unlisted tags, which collect every item in order.
std::optional<SecuritySet> decodeSecuritySet(const std::uint8_t* value, std::size_t size) {
    SecuritySet set;
    const bool wellFormed =
        coding::forEachItem(value, 0, size, [&set](std::uint32_t tag, const std::uint8_t* bytes, std::size_t length) {
            // Returning false here ends forEachItem's walk, and with it the decoding.
            auto byteItem = [&](std::optional<std::uint8_t>& member) {
                if (length != 1) return false;
                member = bytes[0];
                return true;
            };
            switch (tag) {
                // Tag 1 is the classification in this nested set, not the checksum it marks in a
                // packet; forEachItem treats no tag specially.
                case 1: return byteItem(set.classification);
                case 2: return byteItem(set.countryCodingMethod);
                case 3: set.classifyingCountry = textOf(bytes, length); return true;
                case 4: set.sciShiInformation.push_back(textOf(bytes, length)); return true;
                case 5: set.caveats = textOf(bytes, length); return true;
                case 6: set.releasingInstructions = textOf(bytes, length); return true;
                case 7: set.classifiedBy = textOf(bytes, length); return true;
                case 8: set.derivedFrom = textOf(bytes, length); return true;
                case 9: set.classificationReason = textOf(bytes, length); return true;
                case 10: set.declassificationDate = textOf(bytes, length); return true;
                case 11: set.markingSystem = textOf(bytes, length); return true;
                case 12: return byteItem(set.objectCountryCodingMethod);
                case 13:
                    if (length % 2 != 0) return false;
                    set.objectCountryCodes = utf8OfUtf16(bytes, length);
                    return true;
                case 14: set.classificationComments = textOf(bytes, length); return true;
                case 19: return byteItem(set.streamId);
                case 20:
                    if (length != 2) return false;
                    set.transportStreamId = static_cast<std::uint16_t>(bigEndian(bytes, 2));
                    return true;
                case 21:
                    if (length != 16) return false;
                    set.itemDesignatorId.assign(bytes, bytes + length);
                    return true;
                case 22:
                    // One or two bytes are accepted, but encodeSecuritySet writes two, so a
                    // one-byte version 0C comes back as 00 0C.
                    if (length < 1 || length > 2) return false;
                    set.version = static_cast<std::uint16_t>(bigEndian(bytes, length));
                    return true;
                case 23: set.countryCodingMethodVersionDate = textOf(bytes, length); return true;
                case 24: set.objectCountryCodingMethodVersionDate = textOf(bytes, length); return true;
                default:
                    set.otherItems.push_back({tag, std::vector<std::uint8_t>(bytes, bytes + length)});
                    return true;
            }
        });
    // Members filled before the failure are dropped with the set.
    if (!wellFormed) return std::nullopt;
    return set;
}

std::vector<std::uint8_t> encodeSecuritySet(const SecuritySet& security) {
    std::vector<std::uint8_t> out;
    appendByte(out, 1, security.classification);
    appendByte(out, 2, security.countryCodingMethod);
    appendText(out, 3, security.classifyingCountry);
    for (const std::string& sci : security.sciShiInformation) appendText(out, 4, sci);
    appendText(out, 5, security.caveats);
    appendText(out, 6, security.releasingInstructions);
    appendText(out, 7, security.classifiedBy);
    appendText(out, 8, security.derivedFrom);
    appendText(out, 9, security.classificationReason);
    appendText(out, 10, security.declassificationDate);
    appendText(out, 11, security.markingSystem);
    appendByte(out, 12, security.objectCountryCodingMethod);
    if (security.objectCountryCodes) coding::appendItem(out, 13, utf16OfUtf8(*security.objectCountryCodes));
    appendText(out, 14, security.classificationComments);
    appendByte(out, 19, security.streamId);
    if (security.transportStreamId) coding::appendItem(out, 20, *security.transportStreamId, 2);
    // An empty vector means the item is absent. Decoding accepts exactly 16 bytes, so another size
    // would not be read back.
    if (!security.itemDesignatorId.empty()) coding::appendItem(out, 21, security.itemDesignatorId);
    if (security.version) coding::appendItem(out, 22, *security.version, 2);
    appendText(out, 23, security.countryCodingMethodVersionDate);
    appendText(out, 24, security.objectCountryCodingMethodVersionDate);
    // Raw items go last, so they may change place relative to the input. One that carries a tag
    // handled above would override that member, or add to the list for tag 4, on decoding.
    for (const RawItem& item : security.otherItems) coding::appendItem(out, item.tag, item.value);
    return out;
}

}  // namespace klv
}  // namespace qvar
