/*
 * Checks that the KLV library turns UAS Datalink packets into telemetry values and back. The
 * decoding tests feed it bytes laid out by packetOf, which borrows just the key and klvChecksum
 * from the library, so an error shared by encoder and decoder can't hide there; klvChecksum has
 * tests of its own. They go from single items to a typical packet, then to damaged, shortened,
 * reordered and malformed ones, and on to a buffer with several packets. The encoding tests come
 * last and lean on the decoder to read back what encodeUasDatalinkSet wrote. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "qv_ar_engine/Klv.h"
#include "qv_ar_engine/KlvItems.h"

namespace {

using qvar::klv::DecodeStatus;
using qvar::klv::UasDatalinkSet;
using Bytes = std::vector<std::uint8_t>;

// One item: tag bytes (BER-OID), then a short-form length and the value.
struct RawItem {
    // The tag as it stands in the packet, already in BER-OID: seven bits a byte, with the high bit
    // set on each byte but the last. Tag 200 is 0x81 0x48, since 1 * 128 + 72 = 200.
    Bytes tag;
    // At most 127 bytes, because packetOf writes the size as a single byte and the short form ends
    // at 0x7F. Behind the 0x81 of longLengths it may be up to 255.
    Bytes value;
};

// A packet made by hand, independent of the library's encoder: key, BER
// length (short form when it fits, else 81 xx), the items, the checksum item.
Bytes packetOf(const std::vector<RawItem>& items, bool longLengths = false) {
    Bytes body;
    for (const RawItem& item : items) {
        body.insert(body.end(), item.tag.begin(), item.tag.end());
        // 0x81 says that one length byte follows. BER allows this for small sizes too, so a
        // heading may stand as 05 02 71 C2 or as 05 81 02 71 C2, and the decoder has to read both
        // alike.
        if (longLengths) body.push_back(0x81);
        body.push_back(static_cast<std::uint8_t>(item.value.size()));
        body.insert(body.end(), item.value.begin(), item.value.end());
    }
    Bytes packet(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    // The 4 is the checksum item, which the length counts although it isn't in body yet: tag,
    // length and two sum bytes. The 89 body bytes of typicalItems give 93, which still fits the
    // short form.
    const std::size_t length = body.size() + 4;
    if (length < 0x80 && !longLengths) {
        packet.push_back(static_cast<std::uint8_t>(length));
    } else {
        // 0x82 says that two length bytes follow, the high one first: a length of 175 becomes 0x82
        // 0x00 0xAF.
        packet.push_back(0x82);
        packet.push_back(static_cast<std::uint8_t>(length >> 8));
        packet.push_back(static_cast<std::uint8_t>(length));
    }
    packet.insert(packet.end(), body.begin(), body.end());
    packet.push_back(0x01);
    packet.push_back(0x02);
    // The sum covers the packet from the first key byte through the checksum item's own tag and
    // length. Those two bytes must therefore be appended before this call and the sum itself after
    // it; any other order gives a packet the decoder refuses.
    const std::uint16_t sum = qvar::klv::klvChecksum(packet.data(), packet.size());
    packet.push_back(static_cast<std::uint8_t>(sum >> 8));
    packet.push_back(static_cast<std::uint8_t>(sum));
    return packet;
}

// The example items of the local set's item list, and a few more of each kind.
std::vector<RawItem> typicalItems() {
    // Tests rely on three traits of this list: its tags are one byte long, so tag[0] is the whole
    // tag; no tag occurs twice; and items 0x4B and 0x5A are left out, so that a test can check for
    // absent members. Item 0x14 holds four zero bytes on purpose of a value of 0.0, which must not
    // be taken for a missing one.
    return {
        {{0x02}, {0x00, 0x04, 0x59, 0xF4, 0xA6, 0xAA, 0x4A, 0xA8}},
        {{0x05}, {0x71, 0xC2}},
        {{0x06}, {0xFD, 0x3D}},
        {{0x07}, {0x08, 0xB8}},
        {{0x0D}, {0x55, 0x95, 0xB6, 0x6D}},
        {{0x0E}, {0x5B, 0x53, 0x60, 0xC4}},
        {{0x0F}, {0xC2, 0x21}},
        {{0x10}, {0xCD, 0x9C}},
        {{0x11}, {0xD9, 0x17}},
        {{0x12}, {0x72, 0x4A, 0x0A, 0x20}},
        {{0x13}, {0x87, 0xF8, 0x4B, 0x86}},
        {{0x14}, {0x00, 0x00, 0x00, 0x00}},
        {{0x15}, {0x03, 0x83, 0x09, 0x26}},
        {{0x17}, {0xF1, 0x01, 0xA2, 0x29}},
        {{0x18}, {0x14, 0xBC, 0x08, 0x2B}},
        {{0x19}, {0x34, 0xF3}},
        {{0x41}, {0x0D}},
    };
}

// Decodes just the first size bytes of a packet; size must not exceed packet.size(), or the copy
// itself would read past the end. With size 0 the decoder gets a length of zero and a pointer that
// may be null.
DecodeStatus statusOf(const Bytes& packet, std::size_t size) {
    // An exact-size copy, so that the sanitizers see any read past the end.
    const Bytes copy(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
    return qvar::klv::decodeUasDatalinkSet(copy.data(), copy.size()).status;
}

struct ExampleItem {
    std::uint8_t tag;
    Bytes value;
    // Names the member the tag should fill. Being a pointer to member, it is applied to the
    // decoded set with .*, so one test body serves the whole table.
    std::optional<double> UasDatalinkSet::*member;
    // Written with enough digits to pick out one double, since the test also compares exactly.
    double expected;
};

class ExampleItems : public testing::TestWithParam<ExampleItem> {};

// The item travels alone in its packet, so a wrong tag-to-member mapping leaves the expected
// member empty and fails at has_value().
TEST_P(ExampleItems, DecodeToTheListedValues) {
    const ExampleItem& example = GetParam();
    const Bytes packet = packetOf({{{example.tag}, example.value}});
    const qvar::klv::DecodedPacket decoded = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_EQ(decoded.size, packet.size());
    const std::optional<double>& value = decoded.set.*example.member;
    ASSERT_TRUE(value.has_value());
    EXPECT_DOUBLE_EQ(*value, example.expected);
    // EXPECT_DOUBLE_EQ lets a result differ by up to 4 units in the last place; this line allows
    // no difference. Changing the mapping's arithmetic, say dividing before multiplying, can move
    // the last bit and fail here although the line above still passes.
    EXPECT_EQ(*value, example.expected) << "the mapping's order of operations gives the listed last digits";
}

// Unsigned items spread 0 to the largest integer over their range: 0x71C2 is 29122, and 29122 *
// 360 / 65535 = 159.974. An offset comes on top where the range doesn't start at 0: 0xC221 is
// 49697, and 49697 * 19900 / 65535 - 900 = 14190.7. Signed items divide by the largest positive
// integer: 0xFD3D is -707, and -707 * 20 / 32767 = -0.4315. The name function makes Tag5, Tag6 and
// so on; GoogleTest wants unique names, so a second example for a listed tag needs another naming
// scheme.
INSTANTIATE_TEST_SUITE_P(
    LocalSetItemList, ExampleItems,
    testing::Values(ExampleItem{5, {0x71, 0xC2}, &UasDatalinkSet::platformHeading, 159.97436484321355},
                    ExampleItem{6, {0xFD, 0x3D}, &UasDatalinkSet::platformPitch, -0.4315317239906003},
                    ExampleItem{7, {0x08, 0xB8}, &UasDatalinkSet::platformRoll, 3.4058656575212867},
                    ExampleItem{13, {0x55, 0x95, 0xB6, 0x6D}, &UasDatalinkSet::sensorLatitude, 60.176822966978335},
                    ExampleItem{14, {0x5B, 0x53, 0x60, 0xC4}, &UasDatalinkSet::sensorLongitude, 128.42675904204452},
                    ExampleItem{15, {0xC2, 0x21}, &UasDatalinkSet::sensorTrueAltitude, 14190.719462882429},
                    ExampleItem{16, {0xCD, 0x9C}, &UasDatalinkSet::horizontalFieldOfView, 144.5712977798123},
                    ExampleItem{18, {0x72, 0x4A, 0x0A, 0x20}, &UasDatalinkSet::sensorRelativeAzimuth,
                                160.71921143697557},
                    ExampleItem{19, {0x87, 0xF8, 0x4B, 0x86}, &UasDatalinkSet::sensorRelativeElevation,
                                -168.79232483394085},
                    ExampleItem{21, {0x03, 0x83, 0x09, 0x26}, &UasDatalinkSet::slantRange, 68590.98329874477},
                    ExampleItem{23, {0xF1, 0x01, 0xA2, 0x29}, &UasDatalinkSet::frameCenterLatitude,
                                -10.542388633146132},
                    ExampleItem{25, {0x34, 0xF3}, &UasDatalinkSet::frameCenterElevation, 3216.0372320134284},
                    // The ends of the ranges: the largest unsigned integer is the maximum,
                    // the largest signed one the positive end.
                    ExampleItem{78, {0xFF, 0xFF}, &UasDatalinkSet::frameCenterEllipsoidHeight, 19000.0},
                    ExampleItem{75, {0x00, 0x00}, &UasDatalinkSet::sensorEllipsoidHeight, -900.0},
                    ExampleItem{90, {0x7F, 0xFF, 0xFF, 0xFF}, &UasDatalinkSet::platformPitchFullRange, 90.0},
                    ExampleItem{91, {0x80, 0x00, 0x00, 0x01}, &UasDatalinkSet::platformRollFullRange, -90.0}),
    [](const testing::TestParamInfo<ExampleItem>& info) { return "Tag" + std::to_string(info.param.tag); });

// Byte pairs add up as big-endian 16-bit words: 0x060E + 0x2B34 + 0x0200 + 0x81BB = 0xB4FD. With
// the bytes of a pair swapped the total would differ.
TEST(KlvChecksum, SumsEvenOffsetsAsTheHighByte) {
    const Bytes bytes = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x00, 0x81, 0xBB};
    EXPECT_EQ(qvar::klv::klvChecksum(bytes.data(), bytes.size()), 0xB4FD);
}

// The sum keeps its low 16 bits. Since 0xFFFF is -1 modulo 65536, 300 of them give 65536 - 300 =
// 65236.
TEST(KlvChecksum, WrapsAtSixteenBits) {
    const Bytes bytes(600, 0xFF);  // 300 x 0xFFFF
    EXPECT_EQ(qvar::klv::klvChecksum(bytes.data(), bytes.size()), static_cast<std::uint16_t>(300u * 0xFFFFu));
}

TEST(UasDatalinkSetDecoding, DecodesATypicalPacket) {
    const Bytes packet = packetOf(typicalItems());
    const qvar::klv::DecodedPacket decoded = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    const UasDatalinkSet& set = decoded.set;
    EXPECT_EQ(set.timestamp, std::optional<std::uint64_t>(0x000459F4A6AA4AA8ull));
    // Item 0x41 holds 0x0D, a plain integer with no range mapping.
    EXPECT_EQ(set.version, std::optional<std::uint8_t>(13));
    EXPECT_EQ(set.platformHeading, std::optional<double>(159.97436484321355));
    EXPECT_EQ(set.sensorRelativeRoll, std::optional<double>(0.0));
    // Items 75 and 90 aren't in the packet. Their members must stay empty rather than become 0,
    // and an item that is merely absent must not show up in outOfRange either.
    EXPECT_FALSE(set.sensorEllipsoidHeight.has_value());
    EXPECT_FALSE(set.platformPitchFullRange.has_value());
    EXPECT_TRUE(set.outOfRange.empty());
}

// Reads the same bytes through both decoders. decodeUasDatalinkItems keeps the items as a list in
// packet order, with the raw bytes and the definition of each; decodeUasDatalinkSet fills named
// members. The two must agree to the last bit, so a change to the mapping on one side alone fails
// here.
TEST(UasDatalinkSetDecoding, EveryItemOfTheTypicalPacketDecodesWithItsName) {
    std::vector<RawItem> items = typicalItems();
    items.push_back(RawItem{{0x03}, {'M', 'I', 'S', 'S', 'I', 'O', 'N'}});
    items.push_back(RawItem{{0x08}, {0x93}});
    items.push_back(RawItem{{0x1A}, {0x12, 0x34}});
    const Bytes packet = packetOf(items);
    const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    // The checksum item is kept in the list as well, as its last entry, so the loop below runs
    // over items and leaves it out.
    ASSERT_EQ(decoded.items.items.size(), items.size() + 1);  // and the checksum
    for (std::size_t i = 0; i < items.size(); ++i) {
        const qvar::klv::KlvItem& item = decoded.items.items[i];
        EXPECT_EQ(item.tag, items[i].tag[0]);
        ASSERT_NE(item.definition, nullptr) << item.tag;
        EXPECT_EQ(item.state, qvar::klv::ItemState::kValue) << item.definition->name;
        EXPECT_EQ(item.raw, items[i].value) << item.definition->name;
    }
    EXPECT_STREQ(decoded.items.find(0x41)->definition->name, "UAS Datalink LS Version Number");
    EXPECT_EQ(decoded.items.find(0x41)->integer, 13u);
    EXPECT_EQ(decoded.items.find(0x03)->text, "MISSION");
    EXPECT_EQ(decoded.items.number(0x08), std::optional<double>(147.0));
    // 0x1234 is 4660 of 32767 steps over 0.075, about 0.0107. The comparison is exact, so the
    // expected value is computed in the same order: multiply, then divide.
    EXPECT_EQ(decoded.items.number(0x1A), std::optional<double>(0x1234 * 0.075 / 32767));
    // The members of the telemetry set agree with the items.
    const UasDatalinkSet set = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size()).set;
    EXPECT_EQ(set.platformHeading, decoded.items.number(5));
    EXPECT_EQ(set.sensorRelativeElevation, decoded.items.number(19));
    EXPECT_EQ(set.frameCenterElevation, decoded.items.number(25));
}

// Tries the 255 other values of each byte. The 16-bit sum is sure to notice a single changed byte:
// at an odd offset it moves by 1 to 255, at an even one by 256 times that, and neither is a
// multiple of 65536. A change to the key or to a length may be refused on other grounds, so the
// test asks only that the status isn't kOk.
TEST(UasDatalinkSetDecoding, RefusesEverySingleByteChange) {
    const Bytes packet = packetOf(typicalItems());
    for (std::size_t position = 0; position < packet.size(); ++position) {
        for (int delta = 1; delta < 256; ++delta) {
            Bytes changed = packet;
            // The cast wraps modulo 256, so 0xFF changed by 1 is 0x00, and no delta from 1 to 255
            // brings back the old value.
            changed[position] = static_cast<std::uint8_t>(changed[position] + delta);
            const qvar::klv::DecodedPacket decoded = qvar::klv::decodeUasDatalinkSet(changed.data(), changed.size());
            ASSERT_NE(decoded.status, DecodeStatus::kOk) << "byte " << position << " changed by " << delta;
        }
    }
}

TEST(UasDatalinkSetDecoding, RefusesEveryTruncation) {
    const Bytes packet = packetOf(typicalItems());
    for (std::size_t size = 0; size < packet.size(); ++size) {
        EXPECT_NE(statusOf(packet, size), DecodeStatus::kOk) << size << " bytes";
    }
    // The full size goes through the same helper as a control: without it, a decoder that refuses
    // everything would pass the loop.
    EXPECT_EQ(statusOf(packet, packet.size()), DecodeStatus::kOk);
}

TEST(UasDatalinkSetDecoding, ItemsInAnyOrderWithUnknownTagsDecodeAlike) {
    std::vector<RawItem> items = typicalItems();
    const Bytes plain = packetOf(items);
    std::reverse(items.begin(), items.end());
    // Unknown items, among them tags of two and three BER-OID bytes (200, 20000).
    items.insert(items.begin() + 3, RawItem{{0x03}, {'M', 'I', 'S', 'S', 'I', 'O', 'N'}});
    // Tag 200 is 1 * 128 + 72, tag 20000 is 1 * 16384 + 28 * 128 + 32. A decoder that took the tag
    // for one byte would read the second as a length and lose its place. begin() is taken anew for
    // each insert, as the previous one invalidated the iterators.
    items.insert(items.begin() + 7, RawItem{{0x81, 0x48}, {0x01, 0x02, 0x03}});
    // An item without a value: the next tag follows its length directly.
    items.insert(items.begin() + 9, RawItem{{0x81, 0x9C, 0x20}, {}});
    items.push_back(RawItem{{0x7F}, Bytes(40, 0xAA)});
    // The item lengths take the 0x81 form here and the packet length the 0x82 form, whereas plain
    // uses short forms throughout, so the comparison below covers the length forms as well as the
    // order.
    const Bytes shuffled = packetOf(items, /*longLengths=*/true);

    const auto a = qvar::klv::decodeUasDatalinkSet(plain.data(), plain.size());
    const auto b = qvar::klv::decodeUasDatalinkSet(shuffled.data(), shuffled.size());
    ASSERT_EQ(a.status, DecodeStatus::kOk);
    ASSERT_EQ(b.status, DecodeStatus::kOk);
    EXPECT_EQ(b.size, shuffled.size());
    EXPECT_EQ(a.set.timestamp, b.set.timestamp);
    EXPECT_EQ(a.set.version, b.set.version);
    EXPECT_EQ(a.set.platformHeading, b.set.platformHeading);
    EXPECT_EQ(a.set.sensorLatitude, b.set.sensorLatitude);
    EXPECT_EQ(a.set.sensorLongitude, b.set.sensorLongitude);
    EXPECT_EQ(a.set.sensorRelativeElevation, b.set.sensorRelativeElevation);
    EXPECT_EQ(a.set.frameCenterLongitude, b.set.frameCenterLongitude);
    EXPECT_EQ(a.set.frameCenterElevation, b.set.frameCenterElevation);
}

// Signed items run symmetrically from -32767 to 32767, which leaves 0x8000 (-32768) over as a
// marker for "out of range". Mapped like a number it would give about -20.0006 degrees. The packet
// still decodes as kOk; the member stays empty and the tag goes into outOfRange. 0x8001 is -32767,
// the last real value, and gives exactly -50.
TEST(UasDatalinkSetDecoding, ReservedPitchIsAbsentNotTheRangeEnd) {
    const Bytes packet = packetOf({{{0x06}, {0x80, 0x00}}, {{0x07}, {0x80, 0x01}}});
    const auto decoded = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_FALSE(decoded.set.platformPitch.has_value());
    EXPECT_EQ(decoded.set.outOfRange, std::vector<std::uint32_t>{6});
    ASSERT_TRUE(decoded.set.platformRoll.has_value());
    EXPECT_DOUBLE_EQ(*decoded.set.platformRoll, -50.0);
}

TEST(UasDatalinkSetDecoding, RefusesMalformedPackets) {
    struct Case {
        const char* what;
        Bytes packet;
        DecodeStatus status;
    };
    Bytes wrongKey = packetOf({});
    // The stored sum no longer fits either, but the expected status is kWrongKey, so the key has
    // to be judged first.
    wrongKey[5] = 0x0C;
    Bytes indefinite(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    // 0x80 announces no length bytes at all, BER's indefinite form, in which the value would run
    // to an end marker.
    indefinite.insert(indefinite.end(), {0x80, 0x01, 0x02, 0x00, 0x00});
    Bytes fiveByteLength(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    // The five bytes spell 4, which is just what follows. So the refusal comes from the number of
    // length bytes and not from the length they give.
    fiveByteLength.insert(fiveByteLength.end(), {0x85, 0, 0, 0, 0, 4, 0x01, 0x02, 0x00, 0x00});
    // The last two packets come from packetOf and carry a matching checksum, so their status must
    // come from the item itself. The five tag bytes end properly, with 0x01 as the first byte
    // whose high bit is clear; it is their number that is refused.
    const std::vector<Case> cases = {
        {"another key", wrongKey, DecodeStatus::kWrongKey},
        {"indefinite length", indefinite, DecodeStatus::kBadLength},
        {"five length bytes", fiveByteLength, DecodeStatus::kBadLength},
        {"heading of three bytes", packetOf({{{0x05}, {0x71, 0xC2, 0x00}}}), DecodeStatus::kBadItem},
        {"tag of five bytes", packetOf({{{0x81, 0x81, 0x81, 0x81, 0x01}, {}}}), DecodeStatus::kBadLength},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvar::klv::decodeUasDatalinkSet(c.packet.data(), c.packet.size()).status, c.status) << c.what;
    }

    // The checksum item must come last.
    Bytes early(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    // The length 8 covers a checksum item and then a heading. Its sum of zero is beside the point:
    // a checksum item in the wrong place counts as none.
    early.insert(early.end(), {0x08, 0x01, 0x02, 0x00, 0x00, 0x05, 0x02, 0x71, 0xC2});
    EXPECT_EQ(qvar::klv::decodeUasDatalinkSet(early.data(), early.size()).status, DecodeStatus::kNoChecksum);
    Bytes none(qvar::klv::kUasDatalinkKey.begin(), qvar::klv::kUasDatalinkKey.end());
    none.insert(none.end(), {0x04, 0x05, 0x02, 0x71, 0xC2});
    EXPECT_EQ(qvar::klv::decodeUasDatalinkSet(none.data(), none.size()).status, DecodeStatus::kNoChecksum);
}

// A refused packet counts in rejected and its bytes count in otherBytes too. The packets are 25
// bytes each and other has 21, so otherBytes is 3 + 21 + 25 = 49.
TEST(UasDatalinkSetScan, FindsPacketsAmongOtherBytesAndCountsRefusedOnes) {
    const Bytes first = packetOf({{{0x05}, {0x00, 0x01}}});
    const Bytes second = packetOf({{{0x05}, {0x00, 0x02}}});
    Bytes broken = packetOf({{{0x05}, {0x00, 0x03}}});
    // Flips the low bit of the stored sum, leaving key and length intact, so the scan meets a
    // complete packet that fails its checksum.
    broken.back() ^= 0x01;
    // Another local set's key, then padding.
    Bytes other = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01, 0x0E, 0x01, 0x03, 0x01, 0x02, 0x00, 0x00, 0x00,
                   0x02, 0xAB, 0xCD, 0x00, 0x00};
    // 0x06 0x0E is the start of a key that breaks off, directly before a real one. A search that
    // failed to step back after the false start would miss the first packet.
    Bytes buffer = {0xFF, 0x06, 0x0E};
    for (const Bytes* part : std::initializer_list<const Bytes*>{&first, &other, &broken, &second}) buffer.insert(buffer.end(), part->begin(), part->end());

    const qvar::klv::BufferScan scan = qvar::klv::scanUasDatalinkSets(buffer.data(), buffer.size());
    ASSERT_EQ(scan.sets.size(), 2u);
    EXPECT_DOUBLE_EQ(*scan.sets[0].platformHeading, 360.0 / 65535.0);
    EXPECT_DOUBLE_EQ(*scan.sets[1].platformHeading, 2 * 360.0 / 65535.0);
    EXPECT_EQ(scan.rejected, 1u);
    EXPECT_EQ(scan.otherBytes, 3 + other.size() + broken.size());
}

// Gives each listed member a value inside its range and lets it pass through the encoder and
// decoder. Pitch and roll go twice, since each has a narrow 16-bit item and a full-range 32-bit
// one of much finer step.
TEST(UasDatalinkSetEncoding, DecodesBackWithinHalfAStep) {
    UasDatalinkSet set;
    set.timestamp = 1700000000123456ull;
    set.version = 17;
    set.platformHeading = 271.5;
    set.platformPitch = -3.25;
    set.platformRoll = 12.0;
    set.sensorLatitude = 47.2653878;
    set.sensorLongitude = -11.3961448;
    set.sensorTrueAltitude = 378.78;
    set.horizontalFieldOfView = 73.7;
    set.verticalFieldOfView = 41.5;
    set.sensorRelativeAzimuth = 359.0;
    set.sensorRelativeElevation = -37.03;
    set.sensorRelativeRoll = 0.5;
    set.slantRange = 512.25;
    set.frameCenterLatitude = 47.26;
    set.frameCenterLongitude = 11.39;
    set.frameCenterElevation = 30.0;
    set.sensorEllipsoidHeight = 425.0;
    set.frameCenterEllipsoidHeight = 77.0;
    set.platformPitchFullRange = -3.25;
    set.platformRollFullRange = 12.0;

    const Bytes packet = qvar::klv::encodeUasDatalinkSet(set);
    const auto decoded = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_EQ(decoded.set.timestamp, set.timestamp);
    EXPECT_EQ(decoded.set.version, set.version);
    struct Field {
        std::optional<double> UasDatalinkSet::*member;
        // The width of the range divided by the largest integer: 360 / 65535 is about 0.0055
        // degrees for the heading. Signed items use half the range and the largest positive
        // integer.
        double step;  // one integer step of the item
    };
    const double u16 = 65535.0, u32 = 4294967295.0, s16 = 32767.0, s32 = 2147483647.0;
    const Field fields[] = {
        {&UasDatalinkSet::platformHeading, 360 / u16},       {&UasDatalinkSet::platformPitch, 20 / s16},
        {&UasDatalinkSet::platformRoll, 50 / s16},           {&UasDatalinkSet::sensorLatitude, 90 / s32},
        {&UasDatalinkSet::sensorLongitude, 180 / s32},       {&UasDatalinkSet::sensorTrueAltitude, 19900 / u16},
        {&UasDatalinkSet::horizontalFieldOfView, 180 / u16}, {&UasDatalinkSet::verticalFieldOfView, 180 / u16},
        {&UasDatalinkSet::sensorRelativeAzimuth, 360 / u32}, {&UasDatalinkSet::sensorRelativeElevation, 180 / s32},
        {&UasDatalinkSet::sensorRelativeRoll, 360 / u32},    {&UasDatalinkSet::slantRange, 5e6 / u32},
        {&UasDatalinkSet::frameCenterLatitude, 90 / s32},    {&UasDatalinkSet::frameCenterLongitude, 180 / s32},
        {&UasDatalinkSet::frameCenterElevation, 19900 / u16}, {&UasDatalinkSet::sensorEllipsoidHeight, 19900 / u16},
        {&UasDatalinkSet::frameCenterEllipsoidHeight, 19900 / u16},
        {&UasDatalinkSet::platformPitchFullRange, 90 / s32}, {&UasDatalinkSet::platformRollFullRange, 90 / s32},
    };
    for (const Field& field : fields) {
        ASSERT_TRUE((decoded.set.*field.member).has_value());
        // Half a step is the most that rounding to the nearest integer can be off; an encoder that
        // cut off the fraction could be off by nearly a whole step. The factor 1 + 1e-9 is a small
        // slack for floating-point error.
        EXPECT_NEAR(*(decoded.set.*field.member), *(set.*field.member), field.step * 0.5 * (1 + 1e-9));
    }
}

// Signed items can say "out of range" with their reserved integer, so pitch and roll are still
// sent and their tags come back in outOfRange. An unsigned item uses all its integers for values
// and has none to spare, so the field of view is left out and its tag isn't reported.
TEST(UasDatalinkSetEncoding, OutOfRangeSignedValuesBecomeTheReservedValue) {
    UasDatalinkSet set;
    set.platformPitch = 35.0;            // beyond +-20
    set.platformRoll = std::nan("");
    set.horizontalFieldOfView = 200.0;   // unsigned: left out
    const Bytes packet = qvar::klv::encodeUasDatalinkSet(set);
    const auto decoded = qvar::klv::decodeUasDatalinkSet(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_FALSE(decoded.set.platformPitch.has_value());
    EXPECT_FALSE(decoded.set.platformRoll.has_value());
    EXPECT_FALSE(decoded.set.horizontalFieldOfView.has_value());
    // The extra parentheses keep the macro from splitting its arguments at the comma between 6 and
    // 7.
    EXPECT_EQ(decoded.set.outOfRange, (std::vector<std::uint32_t>{6, 7}));
}

}  // namespace
