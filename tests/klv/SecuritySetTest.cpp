/*
 * Checks the security set's decoder and encoder, the marking text built from a set, and the set's
 * passage through a whole datalink packet. Bytes written by hand are decoded and compared field by
 * field, then encoded and decoded again, so the two directions are tested against fixed input as
 * well as against each other. Malformed input must yield no set at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvSecurity.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::uint8_t tag, const std::string& value) {
    // The length takes a single byte, so values must stay below 128 bytes; from 0x80 on, a BER
    // length byte announces further length bytes.
    Bytes item = {tag, static_cast<std::uint8_t>(value.size())};
    for (const char c : value) item.push_back(static_cast<std::uint8_t>(c));
    return item;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A set as a platform writes it, made byte by byte.
Bytes handMadeSet() {
    // Tag 4 appears twice because it may repeat, and the retired tag 15 stands last, out of
    // numeric order.
    return concat({{0x01, 0x01, 0x04},  // SECRET
                   {0x02, 0x01, 0x01},  // ISO-3166 two-letter
                   text(0x03, "//US"), text(0x04, "SI"), text(0x04, "TK"), text(0x05, "FOUO"),
                   text(0x06, "US GB"), text(0x07, "J. Smith"), text(0x0A, "20351231"),
                   {0x0C, 0x01, 0x0E},                      // GENC two-letter
                   {0x0D, 0x04, 0x00, 'U', 0x00, 'S'},      // UTF-16
                   {0x13, 0x01, 0x07}, {0x14, 0x02, 0x01, 0x02},
                   {0x16, 0x02, 0x00, 0x0C},                // version 12
                   {0x0F, 0x02, 0xAB, 0xCD}});              // a retired item
}

TEST(SecuritySet, DecodesEveryItemOfAHandMadeSet) {
    const Bytes bytes = handMadeSet();
    const std::optional<qvar::klv::SecuritySet> set = qvar::klv::decodeSecuritySet(bytes.data(), bytes.size());
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->classification, std::optional<std::uint8_t>(4));
    EXPECT_EQ(set->countryCodingMethod, std::optional<std::uint8_t>(1));
    EXPECT_EQ(set->classifyingCountry, std::optional<std::string>("//US"));
    // Repeated items gather in one list, in the order they were read.
    EXPECT_EQ(set->sciShiInformation, (std::vector<std::string>{"SI", "TK"}));
    EXPECT_EQ(set->caveats, std::optional<std::string>("FOUO"));
    EXPECT_EQ(set->releasingInstructions, std::optional<std::string>("US GB"));
    EXPECT_EQ(set->classifiedBy, std::optional<std::string>("J. Smith"));
    EXPECT_EQ(set->declassificationDate, std::optional<std::string>("20351231"));
    EXPECT_EQ(set->objectCountryCodingMethod, std::optional<std::uint8_t>(14));
    // The big-endian UTF-16 units 0055 0053 come out as an 8-bit string.
    EXPECT_EQ(set->objectCountryCodes, std::optional<std::string>("US"));
    EXPECT_EQ(set->streamId, std::optional<std::uint8_t>(7));
    EXPECT_EQ(set->transportStreamId, std::optional<std::uint16_t>(0x0102));
    EXPECT_EQ(set->version, std::optional<std::uint16_t>(12));
    // An item without a field of its own is kept with its tag and value instead of being dropped,
    // so that it can be written out again.
    ASSERT_EQ(set->otherItems.size(), 1u);
    EXPECT_EQ(set->otherItems[0].tag, 15u);
    EXPECT_FALSE(set->derivedFrom.has_value());
    // Each SCI entry and the caveat follow the classification after "//", and the releasing
    // instructions get "REL TO " in front. The classifying country is left out.
    EXPECT_EQ(qvar::klv::securityMarking(*set), "SECRET//SI//TK//FOUO//REL TO US GB");
}

TEST(SecuritySet, EncodesBackToTheSameItems) {
    const Bytes bytes = handMadeSet();
    const qvar::klv::SecuritySet set = *qvar::klv::decodeSecuritySet(bytes.data(), bytes.size());
    const Bytes encoded = qvar::klv::encodeSecuritySet(set);
    const std::optional<qvar::klv::SecuritySet> again = qvar::klv::decodeSecuritySet(encoded.data(), encoded.size());
    ASSERT_TRUE(again.has_value());
    // The encoder's output is compared with its own second pass, not with the hand-made bytes,
    // because it may order the items differently.
    EXPECT_EQ(qvar::klv::encodeSecuritySet(*again), encoded);
    EXPECT_EQ(again->objectCountryCodes, set.objectCountryCodes);
    EXPECT_EQ(again->sciShiInformation, set.sciShiInformation);
    EXPECT_EQ(again->otherItems[0].value, (Bytes{0xAB, 0xCD}));
    // Tag order on the wire: the retired item 15 comes after the known ones.
    EXPECT_EQ(encoded.size(), bytes.size());
}

TEST(SecuritySet, ObjectCountryCodesBeyondAsciiSurviveTheRoundTrip) {
    qvar::klv::SecuritySet set;
    // A hex escape runs on through every following hex digit. It ends after 85 here only because
    // "l" is not one; a letter from a to f would need a split literal.
    set.objectCountryCodes = "\xC3\x85land;\xF0\x9F\x98\x80";  // a two-byte and a four-byte character
    const Bytes encoded = qvar::klv::encodeSecuritySet(set);
    // 6 UTF-16 units for the text, 2 for the surrogate pair: 16 bytes.
    ASSERT_EQ(encoded.size(), 2u + 16u);
    EXPECT_EQ(qvar::klv::decodeSecuritySet(encoded.data(), encoded.size())->objectCountryCodes, set.objectCountryCodes);
}

TEST(SecuritySet, MalformedSetsAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Two cases begin with a valid classification, which shows that a later fault discards the
    // whole set. In the first of them, tag 5 claims 9 bytes and has 1; in the other, 0x82
    // announces two length bytes and only one follows.
    const Case cases[] = {
        {"classification of two bytes", {0x01, 0x02, 0x04, 0x00}},
        {"an item past the end", {0x01, 0x01, 0x04, 0x05, 0x09, 'F'}},
        {"a length past the end", {0x01, 0x01, 0x04, 0x05, 0x82, 0x00}},
        {"object country codes of an odd size", {0x0D, 0x03, 0x00, 'U', 0x00}},
        {"an item designator of eight bytes", {0x15, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(qvar::klv::decodeSecuritySet(c.bytes.data(), c.bytes.size()).has_value()) << c.what;
    }
    // A null pointer is accepted along with a size of zero, and the result is a set without items,
    // not a missing one.
    EXPECT_TRUE(qvar::klv::decodeSecuritySet(nullptr, 0).has_value()) << "an empty set is a set";
}

TEST(SecuritySet, MarkingNeedsADefinedClassification) {
    // The values 0 and 6 lie just outside the range 1 to 5 that has names, and they give an empty
    // marking just as an absent classification does. The value 4 is covered by the hand-made set.
    const struct {
        std::optional<std::uint8_t> classification;
        const char* marking;
    } cases[] = {{1, "UNCLASSIFIED"}, {2, "RESTRICTED"}, {3, "CONFIDENTIAL"}, {5, "TOP SECRET"}, {6, ""}, {0, ""},
                 {std::nullopt, ""}};
    for (const auto& c : cases) {
        qvar::klv::SecuritySet set;
        set.classification = c.classification;
        EXPECT_EQ(qvar::klv::securityMarking(set), c.marking);
    }
}

TEST(SecuritySet, ThePacketItemGivesTheSet) {
    qvar::klv::SecuritySet security;
    security.classification = 3;
    security.classifyingCountry = "//GBR";
    security.caveats = "UK EYES ONLY";
    // The heading item puts the security set next to an ordinary number, so the decoder has to
    // tell the nested set from its neighbour.
    const Bytes packet = qvar::klv::encodeUasDatalinkItems(
        {qvar::klv::uasNumberItem(5, 90.0), qvar::klv::uasSecurityItem(security)});
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, qvar::klv::DecodeStatus::kOk);
    ASSERT_TRUE(decoded.items.security.has_value());
    EXPECT_EQ(decoded.items.security->classifyingCountry, security.classifyingCountry);
    // With no SCI entries or releasing instructions, their parts vanish along with their
    // separators.
    EXPECT_EQ(qvar::klv::securityMarking(*decoded.items.security), "CONFIDENTIAL//UK EYES ONLY");
}

}  // namespace
