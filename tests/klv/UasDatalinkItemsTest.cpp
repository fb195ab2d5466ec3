/*
 * Exercises the encoder and decoder for UAS datalink items: the registry that describes each tag,
 * the mapping between bytes and values, and the packet around them. Expected values come from
 * packets framed by hand in packetOf or from samples that sampleItem builds out of a registry
 * definition; samples are encoded, decoded and compared by expectSameValue within the precision of
 * their format. Later tests take the realistic packet of nestedSetItems, change or cut it byte by
 * byte, and pass each result through decodeEverywhere, which runs several decoders over the same
 * buffer. Where damage should get past the outer checksum, reframed first rebuilds the packet
 * around the damaged items. The helpers keep no state between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qv_ar_engine/KlvItems.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvar::klv::DecodeStatus;
using qvar::klv::ItemDefinition;
using qvar::klv::ItemFormat;
using qvar::klv::ItemState;
using qvar::klv::KlvItem;

// A packet made by hand, independent of the library's encoder: key, BER
// length (short or 81/82 forms), the items (one-byte lengths), the checksum.
Bytes packetOf(const std::vector<std::pair<Bytes, Bytes>>& items) {
    Bytes body;
    for (const auto& [tag, value] : items) {
        body.insert(body.end(), tag.begin(), tag.end());
        // A length below 0x80 is its own single byte. From 0x80 on, 0x81 announces one length
        // byte, so a value of 200 bytes is written as 81 C8. This covers values up to 255 bytes
        // and no more.
        if (value.size() >= 0x80) body.push_back(0x81);
        body.push_back(static_cast<std::uint8_t>(value.size()));
        body.insert(body.end(), value.begin(), value.end());
    }
    Bytes packet(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    // The extra 4 bytes are the closing checksum item: its tag, its length and its two value
    // bytes. The packet's length has to count them although they are not in the body yet.
    const std::size_t length = body.size() + 4;
    if (length < 0x80) {
        packet.push_back(static_cast<std::uint8_t>(length));
    } else {
        packet.insert(packet.end(), {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    }
    packet.insert(packet.end(), body.begin(), body.end());
    // The header of the checksum item goes in before the sum is taken, because the sum covers all
    // bytes up to its own two value bytes.
    packet.insert(packet.end(), {0x01, 0x02});
    const std::uint16_t sum = qvar::klv::klvChecksum(packet.data(), packet.size());
    // The high byte goes first, as KLV is big-endian.
    packet.push_back(static_cast<std::uint8_t>(sum >> 8));
    packet.push_back(static_cast<std::uint8_t>(sum));
    return packet;
}

TEST(UasItemRegistry, DefinesEveryTagFromOneTo143OnceInOrder) {
    const std::vector<ItemDefinition>& definitions = qvar::klv::uasItemDefinitions();
    // A fatal check, since the lookups below only make sense when the table has its full size.
    // Together with the lookup of each tag from 1 to 143 it leaves no room for a duplicate or a
    // gap.
    ASSERT_EQ(definitions.size(), 143u);
    for (std::uint32_t tag = 1; tag <= 143; ++tag) {
        const ItemDefinition* definition = qvar::klv::findUasItemDefinition(tag);
        ASSERT_NE(definition, nullptr) << tag;
        EXPECT_EQ(definition->tag, tag);
        EXPECT_FALSE(std::string(definition->name).empty()) << tag;
        const bool mapped = definition->format == ItemFormat::kUnsignedMapped ||
                            definition->format == ItemFormat::kSignedMapped || definition->format == ItemFormat::kImapb;
        // The step of a mapped item follows from its range and its byte length, so an empty range
        // or a zero length would leave nothing to map onto.
        if (mapped) {
            EXPECT_LT(definition->minimum, definition->maximum) << tag;
            EXPECT_GT(definition->length, 0u) << tag;
        }
        if (definition->format == ItemFormat::kSignedMapped) {
            // Signed mappings are symmetric around zero. sampleItem relies on this when it takes a
            // negative fraction of the maximum without looking at the minimum.
            EXPECT_EQ(definition->minimum, -definition->maximum) << tag;
        }
    }
    // The tags just outside both ends must give null rather than a neighbouring definition.
    EXPECT_EQ(qvar::klv::findUasItemDefinition(0), nullptr);
    EXPECT_EQ(qvar::klv::findUasItemDefinition(144), nullptr);
}

// Bytes of items the telemetry record does not use, as a platform sends them,
// with the values their mappings give.
struct ByteExample {
    // Kept as a number; the test turns it into its one-byte or two-byte form itself.
    std::uint32_t tag;
    Bytes value;
    double expected;
};

// Carries no fixture state. It exists so that each ByteExample runs as a test of its own and a
// wrong mapping is reported under its tag.
class ItemByteExamples : public testing::TestWithParam<ByteExample> {};

TEST_P(ItemByteExamples, DecodeToTheirEngineeringValues) {
    // The example is wrapped in a whole packet, so tag parsing, length parsing and the checksum
    // are exercised along with the mapping. Tag 134, for instance, becomes the bytes 81 06: 134 >>
    // 7 is 1, with the continuation bit set, and 134 & 0x7F is 6.
    const ByteExample& example = GetParam();
    // Tags from 128 on take two BER-OID bytes.
    const Bytes tag = example.tag < 128 ? Bytes{static_cast<std::uint8_t>(example.tag)}
                                        : Bytes{static_cast<std::uint8_t>(0x80 | example.tag >> 7),
                                                static_cast<std::uint8_t>(example.tag & 0x7F)};
    const Bytes packet = packetOf({{tag, example.value}});
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    const std::optional<double> number = decoded.items.number(example.tag);
    // Fatal, because the optional is dereferenced on the next line.
    ASSERT_TRUE(number.has_value());
    EXPECT_DOUBLE_EQ(*number, example.expected);
}

// The expected values spell out the mapping instead of a rounded decimal. Tag 51 reads D7 65 as
// the signed number 55141 - 65536 = -10395 and scales it by 180 / 32767. Tag 39 is a plain signed
// byte, so F6 is 246 - 256 = -10. Tag 127 is a ratio of two BER-OID numbers: 81 EA 12 is 1 * 16384
// + 106 * 128 + 18 = 29970, 87 68 is 7 * 128 + 104 = 1000, and a lone 3C has no divisor and stands
// for 60.
INSTANTIATE_TEST_SUITE_P(
    LocalSetItems, ItemByteExamples,
    testing::Values(ByteExample{8, {0x93}, 147.0}, ByteExample{9, {0x9F}, 159.0},
                    ByteExample{22, {0x00, 0x00}, 0.0}, ByteExample{35, {0xA7, 0xC4}, 42948 * 360.0 / 65535},
                    ByteExample{36, {0xB2}, 178 * 100.0 / 255}, ByteExample{37, {0xBE, 0xBA}, 48826 * 5000.0 / 65535},
                    ByteExample{38, {0xCA, 0x35}, 51765 * 19900.0 / 65535 - 900},
                    ByteExample{39, {0x54}, 84.0}, ByteExample{39, {0xF6}, -10.0},
                    ByteExample{43, {0x03}, 6.0}, ByteExample{44, {0x0F}, 30.0},
                    ByteExample{45, {0x1A, 0x95}, 6805 * 4095.0 / 65535},
                    ByteExample{26, {0x7F, 0xFF}, 0.075}, ByteExample{27, {0x80, 0x01}, -0.075},
                    ByteExample{51, {0xD7, 0x65}, -10395 * 180.0 / 32767},
                    ByteExample{82, {0x7F, 0xFF, 0xFF, 0xFF}, 90.0}, ByteExample{93, {0x80, 0x00, 0x00, 0x01}, -180.0},
                    ByteExample{110, {0x01, 0x00, 0x00}, 65536.0}, ByteExample{136, {0xFF}, -1.0},
                    ByteExample{127, {0x3C}, 60.0}, ByteExample{127, {0x81, 0xEA, 0x12, 0x87, 0x68}, 29970.0 / 1000},
                    // IMAPB(0, 100, 2): 2^(15 - 7) integers per percent.
                    ByteExample{134, {0x32, 0x00}, 50.0},
                    // IMAPB(-1000, 1000, 3): zero stays exact.
                    ByteExample{117, {0x3E, 0x80, 0x00}, 0.0}),
    [](const testing::TestParamInfo<ByteExample>& info) {
        // The index keeps the names unique, which gtest requires: tags 39 and 127 each appear
        // twice.
        return "Tag" + std::to_string(info.param.tag) + "_" + std::to_string(info.index);
    });

// A value for every item of the registry, chosen inside its range, of the
// kind its format takes.
KlvItem sampleItem(const ItemDefinition& definition) {
    const std::uint32_t tag = definition.tag;
    switch (definition.format) {
        case ItemFormat::kChecksum:
            return qvar::klv::uasIntegerItem(tag, 0xBEEF);
        case ItemFormat::kTimestamp:
            // Adding the tag gives each timestamp item a different value, so two of them mixed up
            // in one packet would be noticed.
            return qvar::klv::uasIntegerItem(tag, 1700000000123456ull + tag);
        case ItemFormat::kText:
            return qvar::klv::uasTextItem(tag, std::string(definition.name) + " 7");
        case ItemFormat::kUnsignedMapped:
            // A fraction of the way into the range works for any minimum and maximum. With 0 to
            // 360 it gives 113.076.
            return qvar::klv::uasNumberItem(tag, definition.minimum + 0.3141 * (definition.maximum - definition.minimum));
        case ItemFormat::kSignedMapped:
            return qvar::klv::uasNumberItem(tag, -0.5772 * definition.maximum);
        case ItemFormat::kImapb:
            return qvar::klv::uasNumberItem(tag, definition.minimum + 0.6180 * (definition.maximum - definition.minimum));
        case ItemFormat::kUnsigned:
            // A variable-length item gets a number that needs three bytes. A fixed-length one gets
            // 1 to 200, which fits even a single byte and is never zero: tag 8 gives 296 % 200 + 1
            // = 97.
            return qvar::klv::uasIntegerItem(tag, definition.variable ? 123456 + tag : (tag * 37) % 200 + 1);
        case ItemFormat::kSigned:
            // The variable case lies below -32768 and so needs more than two bytes, which tests
            // the sign extension of an odd length. The fixed case, -17, fits one signed byte.
            return qvar::klv::uasSignedIntegerItem(tag, definition.variable ? -40000 - static_cast<int>(tag) : -17);
        case ItemFormat::kBytes:
            // The leading zero and the bytes with the high bit set would show any trimming or sign
            // handling applied to plain bytes.
            return qvar::klv::uasBytesItem(tag, {0x00, static_cast<std::uint8_t>(tag), 0xFF, 0x80});
        case ItemFormat::kLocalSet:
            // Two well-formed items, 01 01 07 and 02 02 AA BB. The comparison later is on the raw
            // bytes alone.
            return qvar::klv::uasBytesItem(tag, {0x01, 0x01, 0x07, 0x02, 0x02, 0xAA, 0xBB});
        case ItemFormat::kUasItemSet:
            // A heading item (tag 5) and a text item (tag 3) in the registry's own encoding. The
            // whole-packet test reads both back, so a change here has to be made there too.
            return qvar::klv::uasBytesItem(tag, {0x05, 0x02, 0x71, 0xC2, 0x03, 0x03, 'S', 'E', 'G'});
        case ItemFormat::kSecuritySet: {
            qvar::klv::SecuritySet security;
            // The whole-packet test expects these two fields to produce the marking SECRET//REL TO
            // USA GBR.
            security.classification = 4;
            security.releasingInstructions = "USA GBR";
            return qvar::klv::uasSecurityItem(security);
        }
        case ItemFormat::kVmtiSet: {
            qvar::klv::VmtiSet vmti;
            vmti.frameWidth = 1280;
            vmti.frameHeight = 720;
            qvar::klv::VmtiTarget target;
            target.id = 300;
            // 359 full rows of 1280 pixels plus 640 gives pixel number 460160, near the middle of
            // the frame.
            target.centroid = 640 + 359 * 1280;
            vmti.targets.push_back(target);
            return qvar::klv::uasVmtiItem(vmti);
        }
        case ItemFormat::kFrameRatePack:
            // The rate travels as a ratio of integers, so the encoder has to find one that gives
            // 29.97 back; the comparison allows only floating-point rounding.
            return qvar::klv::uasNumberItem(tag, 29.97);
    }
    // Reached only by a format without a case above; it gives such an item an empty value.
    return qvar::klv::uasBytesItem(tag, {});
}

// Whether a decoded item holds the value it was made from, within one step
// of its mapping.
void expectSameValue(const KlvItem& decoded, const KlvItem& made) {
    const ItemDefinition& definition = *made.definition;
    // Compares pointers, not contents: both items have to refer to the same entry of the registry.
    // A fatal failure here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(decoded.definition, made.definition);
    ASSERT_EQ(decoded.state, ItemState::kValue) << definition.name;
    switch (definition.format) {
        case ItemFormat::kChecksum:
        case ItemFormat::kTimestamp:
        case ItemFormat::kUnsigned:
            EXPECT_EQ(decoded.integer, made.integer) << definition.name;
            break;
        case ItemFormat::kSigned:
            EXPECT_EQ(decoded.signedInteger, made.signedInteger) << definition.name;
            break;
        case ItemFormat::kText:
            EXPECT_EQ(decoded.text, made.text) << definition.name;
            break;
        case ItemFormat::kUnsignedMapped:
        case ItemFormat::kSignedMapped:
            // These mappings round to the nearest integer, so the error is at most half a step.
            // The tiny factor leaves room for floating-point rounding when a value falls right
            // between two steps.
            EXPECT_NEAR(decoded.number, made.number, 0.5 * qvar::klv::uasItemStep(definition) * (1 + 1e-9))
                << definition.name;
            break;
        case ItemFormat::kImapb:
            // The mapping truncates: the value lies at most one step above the decoded one.
            EXPECT_LE(decoded.number, made.number) << definition.name;
            // The step depends on the number of bytes used, so it is taken for the length the item
            // was actually decoded from.
            EXPECT_GT(decoded.number, made.number - qvar::klv::uasItemStep(definition, decoded.raw.size()))
                << definition.name;
            break;
        case ItemFormat::kFrameRatePack:
            EXPECT_DOUBLE_EQ(decoded.number, made.number) << definition.name;
            break;
        default:
            // Byte strings and nested sets are compared by their encoded bytes. For security and
            // VMTI sets this needs the functions that make the items to fill in raw as well.
            EXPECT_EQ(decoded.raw, made.raw) << definition.name;
            break;
    }
}

// Parameterised by tag rather than by definition, so that the test names and the lookup both come
// from the number.
class EveryRegistryItem : public testing::TestWithParam<std::uint32_t> {};

TEST_P(EveryRegistryItem, EncodesAndDecodesBackWithinItsStep) {
    const ItemDefinition* definition = qvar::klv::findUasItemDefinition(GetParam());
    ASSERT_NE(definition, nullptr);
    const KlvItem made = sampleItem(*definition);
    const std::optional<Bytes> value = qvar::klv::encodeUasItemValue(made);
    ASSERT_TRUE(value.has_value()) << definition->name;
    if (!definition->variable) {
        // Only fixed-length formats promise a size; a variable one may use as many bytes as its
        // value needs.
        EXPECT_EQ(value->size(), definition->length) << definition->name;
    }
    const KlvItem decoded = qvar::klv::decodeUasItem(definition->tag, value->data(), value->size());
    expectSameValue(decoded, made);
    // Encoding the decoded item again gives the same bytes.
    EXPECT_EQ(qvar::klv::encodeUasItemValue(decoded), value) << definition->name;
}

// The upper end of Range is exclusive, so 144 makes tag 143 the last one tested. Each tag occurs
// once, so the name needs no index.
INSTANTIATE_TEST_SUITE_P(Registry, EveryRegistryItem, testing::Range(std::uint32_t{1}, std::uint32_t{144}),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                             return "Tag" + std::to_string(info.param);
                         });

// The packet that carries every item of the registry.
std::vector<KlvItem> everyItem() {
    std::vector<KlvItem> items;
    for (const ItemDefinition& definition : qvar::klv::uasItemDefinitions()) {
        // The checksum is left out because the packet encoder adds it itself, from the finished
        // bytes.
        if (definition.format != ItemFormat::kChecksum) items.push_back(sampleItem(definition));
    }
    return items;
}

TEST(UasDatalinkItems, APacketWithEveryItemDecodesEachOfThem) {
    const std::vector<KlvItem> items = everyItem();
    const Bytes packet = qvar::klv::encodeUasDatalinkItems(items);
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_EQ(decoded.size, packet.size());
    ASSERT_EQ(decoded.items.items.size(), items.size() + 1);  // and the checksum
    for (const KlvItem& made : items) {
        const KlvItem* found = decoded.items.find(made.tag);
        ASSERT_NE(found, nullptr) << made.tag;
        expectSameValue(*found, made);
    }
    const KlvItem* checksum = decoded.items.find(1);
    ASSERT_NE(checksum, nullptr);
    // The sum covers everything except its own two value bytes, hence the size minus 2.
    EXPECT_EQ(checksum->integer, qvar::klv::klvChecksum(packet.data(), packet.size() - 2));
    ASSERT_TRUE(decoded.items.security.has_value());
    EXPECT_EQ(qvar::klv::securityMarking(*decoded.items.security), "SECRET//REL TO USA GBR");
    ASSERT_TRUE(decoded.items.vmti.has_value());
    ASSERT_EQ(decoded.items.vmti->targets.size(), 1u);
    EXPECT_EQ(decoded.items.vmti->targets[0].id, 300u);
    // The segment set's own items are decoded by the same registry.
    const KlvItem* segment = decoded.items.find(100);
    ASSERT_NE(segment, nullptr);
    ASSERT_EQ(segment->uasItems.size(), 2u);
    // The bytes 71 C2 of the sample segment, mapped over 0 to 360 degrees: 29122 * 360 / 65535,
    // about 159.97.
    EXPECT_DOUBLE_EQ(segment->uasItems[0].number, 0x71C2 * 360.0 / 65535);
    EXPECT_EQ(segment->uasItems[1].text, "SEG");
    // The telemetry set of the same packet is unchanged by the other items.
    const qvar::klv::DecodedPacket set = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size());
    ASSERT_EQ(set.status, DecodeStatus::kOk);
    // Compared without a tolerance: both decoders read the same bytes and must arrive at the
    // identical number.
    EXPECT_EQ(set.set.platformHeading, decoded.items.number(5));
    EXPECT_EQ(set.set.sensorLatitude, decoded.items.number(13));
}

TEST(UasDatalinkItems, CornerItemsBecomeFourPoints) {
    // Tags 23 and 24 hold the frame centre, to which the offset corners are added.
    std::vector<KlvItem> items = {qvar::klv::uasNumberItem(23, 47.25), qvar::klv::uasNumberItem(24, 11.375)};
    // Both tables describe the same four points in the same order: 47.25 + 0.01 is 47.26 and
    // 11.375 - 0.02 is 11.355, the first row of the second table.
    const double offsets[4][2] = {{0.01, -0.02}, {0.01, 0.02}, {-0.01, 0.02}, {-0.01, -0.02}};
    const double full[4][2] = {{47.26, 11.355}, {47.26, 11.395}, {47.24, 11.395}, {47.24, 11.355}};
    for (std::uint32_t point = 0; point < 4; ++point) {
        // Each point takes two neighbouring tags, latitude then longitude. Offsets fill tags 26 to
        // 33 and full corners 82 to 89, so point 3 uses 32, 33, 88 and 89.
        items.push_back(qvar::klv::uasNumberItem(26 + 2 * point, offsets[point][0]));
        items.push_back(qvar::klv::uasNumberItem(27 + 2 * point, offsets[point][1]));
        items.push_back(qvar::klv::uasNumberItem(82 + 2 * point, full[point][0]));
        items.push_back(qvar::klv::uasNumberItem(83 + 2 * point, full[point][1]));
    }
    const Bytes packet = qvar::klv::encodeUasDatalinkItems(items);
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    ASSERT_TRUE(decoded.items.offsetCorners.has_value());
    ASSERT_TRUE(decoded.items.fullCorners.has_value());
    // An offset corner adds two decoded numbers, so its tolerance is the sum of both steps; a full
    // corner has only its own. Longitude spans twice the range of latitude and its step is twice
    // as large.
    const double offsetStep = 0.075 / 32767, fullLatitudeStep = 90.0 / 2147483647, fullLongitudeStep = 2 * fullLatitudeStep;
    for (std::size_t point = 0; point < 4; ++point) {
        const qvar::klv::CornerPoint& fromOffsets = (*decoded.items.offsetCorners)[point];
        EXPECT_NEAR(fromOffsets.latitude, 47.25 + offsets[point][0], offsetStep + fullLatitudeStep) << point;
        EXPECT_NEAR(fromOffsets.longitude, 11.375 + offsets[point][1], offsetStep + fullLongitudeStep) << point;
        const qvar::klv::CornerPoint& fromFull = (*decoded.items.fullCorners)[point];
        EXPECT_NEAR(fromFull.latitude, full[point][0], fullLatitudeStep) << point;
        EXPECT_NEAR(fromFull.longitude, full[point][1], fullLongitudeStep) << point;
    }
}

TEST(UasDatalinkItems, CornersNeedEveryPointAndAnOffsetCornerOutOfRangeHasNone) {
    std::vector<KlvItem> items = {qvar::klv::uasNumberItem(23, 47.25), qvar::klv::uasNumberItem(24, 11.375)};
    for (std::uint32_t tag = 26; tag <= 33; ++tag) items.push_back(qvar::klv::uasNumberItem(tag, 0.01));
    // Index 2 is tag 26, after the two centre items, so the first corner loses its latitude while
    // the other seven offsets stay valid.
    items[2].number = 0.2;  // beyond +-0.075: the reserved value
    for (std::uint32_t tag = 82; tag <= 88; ++tag) items.push_back(qvar::klv::uasNumberItem(tag, 1.0));  // no 89
    const Bytes packet = qvar::klv::encodeUasDatalinkItems(items);
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_EQ(decoded.items.find(26)->state, ItemState::kOutOfRange);
    EXPECT_FALSE(decoded.items.number(26).has_value());
    // One missing latitude voids the whole set of four; the three complete corners are not handed
    // out on their own.
    EXPECT_FALSE(decoded.items.offsetCorners.has_value());
    EXPECT_FALSE(decoded.items.fullCorners.has_value());
}

TEST(UasDatalinkItems, UnknownAndMalformedItemsStayRawInAnAcceptedPacket) {
    // The tag bytes 81 48 are BER-OID for 1 * 128 + 72 = 200. The third item claims five bytes
    // inside its set where only one follows. None of this touches the outer framing, so the packet
    // itself is accepted.
    const Bytes packet = packetOf({{{0x81, 0x48}, {0x01, 0x02, 0x03}},  // tag 200: not in the registry
                                   {{0x08}, {0x10, 0x20}},              // true airspeed is one byte
                                   {{0x30}, {0x01, 0x05, 0x04}},        // security set: an item runs past its end
                                   {{0x05}, {0x71, 0xC2}}});
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    // The four items and the checksum, in the order they stood.
    ASSERT_EQ(decoded.items.items.size(), 5u);
    EXPECT_EQ(decoded.items.items[0].tag, 200u);
    EXPECT_EQ(decoded.items.items[0].state, ItemState::kUnknown);
    EXPECT_EQ(decoded.items.items[0].raw, (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(decoded.items.items[1].state, ItemState::kMalformed);
    EXPECT_EQ(decoded.items.items[1].raw, (Bytes{0x10, 0x20}));
    EXPECT_FALSE(decoded.items.number(8).has_value());
    EXPECT_EQ(decoded.items.items[2].state, ItemState::kMalformed);
    EXPECT_FALSE(decoded.items.security.has_value());
    EXPECT_EQ(decoded.items.items[3].state, ItemState::kValue);
    // Unknown and malformed items are written back as they stood.
    const Bytes again = qvar::klv::encodeUasDatalinkItems(decoded.items.items);
    // Equality of the whole packet also shows that the order is kept, and that the decoded
    // checksum item in the list does not end up in the output a second time.
    EXPECT_EQ(again, packet);
}

TEST(UasDatalinkItems, TakesAndRefusesPacketsAsTheTelemetryDecoderDoes) {
    const Bytes good = packetOf({{{0x05}, {0x71, 0xC2}}, {{0x03}, {'M', 'I'}}});
    Bytes badChecksum = good;
    // Flipping the lowest bit of the last byte spoils only the stored checksum, not the items.
    badChecksum.back() ^= 0x01;
    const Bytes wrongHeading = packetOf({{{0x05}, {0x71, 0xC2, 0x00}}});
    for (const Bytes* packet : std::vector<const Bytes*>{&good, &badChecksum, &wrongHeading}) {
        // Runs from the empty buffer to the whole packet, so both decoders have to agree on each
        // truncation too. The test compares their answers and does not say which status is right.
        for (std::size_t size = 0; size <= packet->size(); ++size) {
            const Bytes copy(packet->begin(), packet->begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(qvar::klv::decodeUasDatalinkItems(copy.data(), copy.size()).status,
                      qvar::klv::decodeUasDatalinkSet(copy.data(), copy.size()).status)
                << size;
        }
    }
}

TEST(UasDatalinkItems, ImapbKeepsZeroExactAndMarksReservedIntegers) {
    struct Case {
        std::uint32_t tag;
        Bytes value;
        ItemState state;
        double number;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // For tag 117 the range of 2000 is widened to 2048 = 2^11, and 23 bits are used, so one step
    // is 2^(11 - 23) = 1/4096. Zero then lies at 1000 * 4096 = 4096000, which is 3E 80 00, and the
    // integer after it is exactly 1/4096.
    const Case cases[] = {
        {117, {0x3E, 0x80, 0x00}, ItemState::kValue, 0.0},  // IMAPB(-1000, 1000, 3)
        {117, {0x00, 0x00, 0x00}, ItemState::kValue, -1000.0},
        {117, {0x3E, 0x80, 0x01}, ItemState::kValue, 1.0 / 4096},  // one step of 2^(11 - 23)
        {103, {0xC8, 0x00, 0x00}, ItemState::kOutOfRange, infinity},
        {103, {0xE8, 0x00, 0x00}, ItemState::kOutOfRange, -infinity},
    };
    for (const Case& c : cases) {
        const KlvItem item = qvar::klv::decodeUasItem(c.tag, c.value.data(), c.value.size());
        EXPECT_EQ(item.state, c.state) << c.tag;
        // Exact equality works for the infinities as well. NaN is unequal to itself, so it is
        // checked apart from this table.
        EXPECT_EQ(item.number, c.number) << c.tag;
    }
    // The temporary vector lives until the end of the full expression, so its pointer stays valid
    // during the call.
    const KlvItem reservedNaN = qvar::klv::decodeUasItem(103, Bytes{0xD0, 0, 0}.data(), 3);
    EXPECT_EQ(reservedNaN.state, ItemState::kOutOfRange);
    EXPECT_TRUE(std::isnan(reservedNaN.number));
    // Encoding: an infinity becomes its reserved integer, a value outside the
    // range is left out, the range's ends are held.
    EXPECT_EQ(qvar::klv::encodeUasItemValue(qvar::klv::uasNumberItem(103, infinity)), (Bytes{0xC8, 0, 0}));
    EXPECT_FALSE(qvar::klv::encodeUasItemValue(qvar::klv::uasNumberItem(103, 40001.0)).has_value());
    EXPECT_FALSE(qvar::klv::encodeUasItemValue(qvar::klv::uasNumberItem(103, -901.0)).has_value());
    EXPECT_EQ(qvar::klv::encodeUasItemValue(qvar::klv::uasNumberItem(103, -900.0)), (Bytes{0, 0, 0}));
    const Bytes top = *qvar::klv::encodeUasItemValue(qvar::klv::uasNumberItem(103, 40000.0));
    // A set high bit marks the reserved integers, so the top of the range must stay below it. Here
    // 40900 is widened to 65536 = 2^16, a step is 2^(16 - 23) = 1/128, and 40900 * 128 = 5235200
    // is 4F E2 00.
    EXPECT_LT(top[0], 0x80);
    EXPECT_NEAR(qvar::klv::decodeUasItem(103, top.data(), top.size()).number, 40000.0, 1.0 / 128);
}

TEST(UasDatalinkItems, ImapbValuesDecodedFromIntegersEncodeToTheSameIntegers) {
    // Every integer of a few IMAPB items at the lengths platforms use, through
    // value and back (a product a rounding below the integer must not lose it).
    for (const std::uint32_t tag : {96u, 103u, 109u, 112u, 117u, 132u, 134u}) {
        const ItemDefinition& definition = *qvar::klv::findUasItemDefinition(tag);
        for (std::size_t length = 1; length <= 3; ++length) {
            // Half of the integers a length can hold: those with the high bit clear, which are
            // ordinary values and not reserved ones.
            const std::uint64_t count = std::uint64_t{1} << (8 * length - 1);
            // One byte is tested in full with 128 integers. Two and three bytes are sampled at
            // strides of 9 and 2049, about 4,000 integers each; the odd stride keeps the low bits
            // changing.
            const std::uint64_t stride = count > 4096 ? count / 4096 + 1 : 1;
            for (std::uint64_t integer = 0; integer < count; integer += stride) {
                Bytes value(length);
                for (std::size_t i = 0; i < length; ++i) value[i] = static_cast<std::uint8_t>(integer >> (8 * (length - 1 - i)));
                const KlvItem item = qvar::klv::decodeUasItem(tag, value.data(), value.size());
                ASSERT_EQ(item.state, ItemState::kValue) << definition.name << " " << integer;
                // The range is widened to a power of two, so the highest integers decode to
                // numbers above the maximum, which the encoder refuses.
                if (item.number > definition.maximum) continue;  // beyond the range: left out when written
                // Comparing whole byte strings also requires the encoder to keep the length the
                // item was decoded at, even where it differs from the registry's.
                ASSERT_EQ(qvar::klv::encodeUasItemValue(item), value) << definition.name << " " << integer;
            }
        }
    }
}

TEST(UasDatalinkItems, SegmentSetsNestedDeepDecodeOneLevelAndKeepTheRestAsBytes) {
    // 60,000 segment sets, each the only item of the one around it: the
    // headers one after the other, then a heading item.
    constexpr std::size_t kLevels = 60000, kHeader = 5;
    Bytes value;
    value.reserve(kLevels * kHeader + 4);
    for (std::size_t level = 0; level < kLevels; ++level) {
        // A set's length covers the headers inside it and the 4 bytes of the heading item. The
        // outermost has 59999 * 5 + 4 = 299999, which needs three bytes; the innermost has just 4,
        // and keeps the long form so that each header has the same size.
        const std::size_t length = (kLevels - level - 1) * kHeader + 4;
        value.insert(value.end(), {0x64, 0x83, static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    }
    value.insert(value.end(), {0x05, 0x02, 0x71, 0xC2});
    // Skips the outermost header, since decodeUasItem takes a value without its tag and length.
    const KlvItem item = qvar::klv::decodeUasItem(100, value.data() + 5, value.size() - 5);
    ASSERT_EQ(item.state, ItemState::kValue);
    ASSERT_EQ(item.uasItems.size(), 1u);
    const KlvItem& inner = item.uasItems[0];
    EXPECT_EQ(inner.tag, 100u);
    EXPECT_EQ(inner.state, ItemState::kValue);
    // The inner set is recognised but not opened. A decoder that called itself once per level
    // would go 60,000 calls deep on this input.
    EXPECT_TRUE(inner.uasItems.empty());
    // Two headers of 5 bytes are gone: the one skipped by the caller and the one of this inner
    // item.
    EXPECT_EQ(inner.raw.size(), value.size() - 10);
    // Written back as it stood.
    EXPECT_EQ(qvar::klv::encodeUasItemValue(item), Bytes(value.begin() + 5, value.end()));
}

// The packets the project's tests and fuzz seeds are made of decode with every
// item they carry: each defined item to a value (or the reserved value).
TEST(UasDatalinkItems, ExistingTestPacketsDecodeEveryItemTheyCarry) {
    // QVAR_SOURCE_DIR has to be defined by the build as a string with the root of the source tree.
    const std::string folder = std::string(QVAR_SOURCE_DIR) + "/tests/fuzz/corpus/Klv/";
    std::size_t packets = 0;
    for (const char* name : {"typical", "two-with-other-set", "reserved-and-unknown"}) {
        std::ifstream file(folder + name, std::ios::binary);
        ASSERT_TRUE(file) << name;
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(bytes.data(), bytes.size());
        // Without this check, a file in which no packet is found would pass the loop below without
        // testing anything.
        ASSERT_FALSE(scan.packets.empty()) << name;
        for (const qvar::klv::PacketLocation& location : scan.packets) {
            const auto decoded = qvar::klv::decodeUasDatalinkItems(bytes.data() + location.offset, location.size);
            ASSERT_EQ(decoded.status, DecodeStatus::kOk) << name;
            for (const KlvItem& item : decoded.items.items) {
                if (item.definition == nullptr) continue;  // a tag beyond the registry
                EXPECT_TRUE(item.state == ItemState::kValue || item.state == ItemState::kOutOfRange)
                    << name << " tag " << item.tag;
            }
            ++packets;
        }
    }
    // The total over all three files. It has to be adjusted when a packet is added to or removed
    // from one of them.
    EXPECT_EQ(packets, 4u);
}

// A packet with a nested security set and a nested VMTI set of three
// targets among a few other items.
std::vector<KlvItem> nestedSetItems() {
    qvar::klv::SecuritySet security;
    security.classification = 2;
    security.countryCodingMethod = 1;
    security.classifyingCountry = "//DE";
    security.caveats = "NUR FUER DEN DIENSTGEBRAUCH";
    security.objectCountryCodes = "DE";
    security.version = 12;
    qvar::klv::VmtiSet vmti;
    vmti.frameWidth = 640;
    vmti.frameHeight = 480;
    vmti.systemName = "t";
    vmti.horizontalFieldOfView = 30.0;
    for (std::uint64_t i = 0; i < 3; ++i) {
        qvar::klv::VmtiTarget target;
        // The ids 5, 205 and 405 mix numbers that fit one byte with one that needs two.
        target.id = 5 + 200 * i;
        target.boundaryTopLeft = 1000 + i;
        target.boundaryBottomRight = 9000 + i;
        target.centroid = 5000 + i;
        target.confidence = 80;
        target.location = qvar::klv::VmtiLocation{47.0, 11.0, 600.0};
        target.locationLongitudeOffset = 0.001;
        vmti.targets.push_back(target);
    }
    // The damage tests need these items to fill more than 127 bytes, so that the packet gets a
    // long-form length; they assert this.
    return {qvar::klv::uasIntegerItem(2, 1700000000000000ull), qvar::klv::uasNumberItem(5, 123.0),
            qvar::klv::uasTextItem(3, "M"), qvar::klv::uasSecurityItem(security), qvar::klv::uasVmtiItem(vmti),
            qvar::klv::uasNumberItem(104, 777.0), qvar::klv::uasNumberItem(127, 25.0)};
}

// Decodes a buffer of exactly its size (so that the sanitizers see any read
// past its end) by every decoder of the area; whatever is decoded must be
// consistent.
void decodeEverywhere(const Bytes& bytes) {
    const Bytes copy(bytes);
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(copy.data(), copy.size());
    if (decoded.status == DecodeStatus::kOk) {
        ASSERT_LE(decoded.size, copy.size());
        // Whatever was accepted must survive being written again, including items that damage has
        // made unknown or malformed.
        const Bytes again = qvar::klv::encodeUasDatalinkItems(decoded.items.items);
        ASSERT_EQ(qvar::klv::decodeUasDatalinkItems(again.data(), again.size()).status, DecodeStatus::kOk);
        if (decoded.items.vmti) {
            for (const qvar::klv::VmtiTarget& target : decoded.items.vmti->targets) {
                (void)qvar::klv::vmtiTargetBox(target, *decoded.items.vmti, 1920, 1080);
            }
        }
    }
    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(copy.data(), copy.size());
    // A scan cannot report more foreign bytes than the buffer holds; a larger number would mean it
    // counted some twice or ran past the end.
    ASSERT_LE(scan.otherBytes, copy.size());
    const qvar::klv::VmtiScan vmtiScan = qvar::klv::scanVmtiPackets(copy.data(), copy.size());
    ASSERT_LE(vmtiScan.otherBytes, copy.size());
}

// The packet's items, framed again with the checksum made right, so that the
// damage reaches the nested sets' decoders instead of the checksum's.
Bytes reframed(const Bytes& packet, std::size_t bodyStart) {
    // Takes out the items alone: the key and length in front and the 4-byte checksum item at the
    // end are dropped and built anew below.
    Bytes body(packet.begin() + static_cast<std::ptrdiff_t>(bodyStart), packet.end() - 4);
    Bytes out(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    const std::size_t length = body.size() + 4;
    // The two-byte length form is used whatever the size, so the result can be framed differently
    // from the original packet while holding the same items.
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {0x01, 0x02});
    const std::uint16_t sum = qvar::klv::klvChecksum(out.data(), out.size());
    out.push_back(static_cast<std::uint8_t>(sum >> 8));
    out.push_back(static_cast<std::uint8_t>(sum));
    return out;
}

TEST(UasDatalinkItemsDamage, EverySingleByteChangeIsRefusedOrDecodedWithinTheBuffer) {
    const Bytes packet = qvar::klv::encodeUasDatalinkItems(nestedSetItems());
    ASSERT_GE(packet.size(), 0x80u + 20u);
    // Byte 16 is the first after the 16-byte key. In the long form its low seven bits say how many
    // length bytes follow, so 82 puts the first item at 17 + 2 = 19.
    ASSERT_EQ(packet[16] & 0x80, 0x80);  // a long-form BER length
    const std::size_t bodyStart = 17 + (packet[16] & 0x7F);
    std::size_t decodedWithDamage = 0;
    for (std::size_t position = 0; position < packet.size(); ++position) {
        // Adding 1 to 255 modulo 256 gives each other value the byte can have, and never the
        // original.
        for (int delta = 1; delta < 256; ++delta) {
            Bytes changed = packet;
            changed[position] = static_cast<std::uint8_t>(changed[position] + delta);
            decodeEverywhere(changed);
            // Only damage between the header and the checksum item is framed again; reframed would
            // discard a change anywhere else.
            if (position >= bodyStart && position + 4 < packet.size()) {
                const Bytes items = reframed(changed, bodyStart);
                decodeEverywhere(items);
                if (qvar::klv::decodeUasDatalinkItems(items.data(), items.size()).status == DecodeStatus::kOk) {
                    ++decodedWithDamage;
                }
            }
            // The assertions in decodeEverywhere return from that helper alone. This stops the
            // test at the first failure instead of repeating it for thousands of changes.
            if (HasFatalFailure()) return;
        }
    }
    // Most changes inside the values leave a packet that decodes.
    EXPECT_GT(decodedWithDamage, packet.size() * 100);
}

TEST(UasDatalinkItemsDamage, EveryTruncationIsRefused) {
    const Bytes packet = qvar::klv::encodeUasDatalinkItems(nestedSetItems());
    // The VMTI packet is made from the decoded set, so both packets carry the same targets. The
    // decoded temporary lives until the end of this statement, long enough for the dereference.
    const Bytes vmtiPacket = qvar::klv::encodeVmtiPacket(*qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size()).items.vmti);
    for (const Bytes* whole : std::vector<const Bytes*>{&packet, &vmtiPacket}) {
        // Stops one short of the full size, because the whole packet is valid. Each cut goes to
        // both decoders, so a cut of one kind of packet must not be taken for the other kind
        // either.
        for (std::size_t size = 0; size < whole->size(); ++size) {
            const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_NE(qvar::klv::decodeUasDatalinkItems(cut.data(), cut.size()).status, DecodeStatus::kOk) << size;
            EXPECT_NE(qvar::klv::decodeVmtiPacket(cut.data(), cut.size()).status, DecodeStatus::kOk) << size;
            decodeEverywhere(cut);
            if (HasFatalFailure()) return;
        }
        decodeEverywhere(*whole);
    }
    // Shows that the refusals above are due to the cuts: the uncut packet is accepted.
    EXPECT_EQ(qvar::klv::decodeVmtiPacket(vmtiPacket.data(), vmtiPacket.size()).status, DecodeStatus::kOk);
}

TEST(UasDatalinkItemsDamage, EverySingleByteChangeOfAVmtiPacketIsRefusedOrDecoded) {
    const Bytes packet = qvar::klv::encodeUasDatalinkItems(nestedSetItems());
    const Bytes vmtiPacket =
        qvar::klv::encodeVmtiPacket(*qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size()).items.vmti);
    std::size_t accepted = 0;
    for (std::size_t position = 0; position < vmtiPacket.size(); ++position) {
        for (int delta = 1; delta < 256; ++delta) {
            Bytes changed = vmtiPacket;
            changed[position] = static_cast<std::uint8_t>(changed[position] + delta);
            // The changed bytes are copied into a fresh vector of just their size before decoding,
            // so that a read past the end can be noticed.
            const Bytes copy(changed);
            const qvar::klv::DecodedVmtiPacket decoded = qvar::klv::decodeVmtiPacket(copy.data(), copy.size());
            if (decoded.status == DecodeStatus::kOk) {
                ++accepted;
                ASSERT_LE(decoded.size, copy.size());
            }
            // The same bytes as a nested set's value, without the packet's checks.
            const std::size_t bodyStart = 16 + (copy[16] < 0x80 ? 1 : 1 + (copy[16] & 0x7F));
            // The changed byte may itself be the length byte and announce up to 127 further ones,
            // so the computed start can lie beyond the packet and is checked first. The result is
            // dropped; the call only has to stay within the buffer.
            if (bodyStart < copy.size()) (void)qvar::klv::decodeVmtiSet(copy.data() + bodyStart, copy.size() - bodyStart);
        }
    }
    // The checksum catches every single-byte change.
    EXPECT_EQ(accepted, 0u);
}

}  // namespace
