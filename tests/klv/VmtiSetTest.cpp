/*
 * Checks the decoding and encoding of VMTI sets, the lists of moving targets that travel in a
 * packet of their own or nested in a UAS Datalink item. One set is built byte by byte with item
 * and targetPack, and its decoded targets are then placed in frames of several sizes. Twenty
 * generated targets make the round trip through the encoder, both bare and in the two kinds of
 * packet. Seed files from a separate encoder give the decoder input that neither this code nor the
 * library wrote.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <optional>
#include <vector>

#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvVmti.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvar::klv::PixelPosition;
using qvar::klv::VmtiSet;
using qvar::klv::VmtiTarget;

// Joins the parts in order with nothing between them; an empty part adds nothing.
Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The size must stay below 128, because it goes out as a single short-form length byte. The 0x65
// series in handMadeSet follows the same limit.
Bytes item(std::uint8_t tag, const Bytes& value) {
    return concat({{tag, static_cast<std::uint8_t>(value.size())}, value});
}

// A VTarget pack made by hand: its length, the id (BER-OID) and its items.
Bytes targetPack(const Bytes& id, const Bytes& items) {
    // The length counts the id and the items but not itself. For the second target of handMadeSet
    // that is 2 + 8 = 10, so the pack takes 11 bytes.
    return concat({{static_cast<std::uint8_t>(id.size() + items.size())}, id, items});
}

// A set for a 1920 x 1080 frame with two targets, byte by byte: the first with
// its box and centroid as pixel numbers, confidence, priority and a location
// pack; the second with its centroid as row and column, and an id of two
// BER-OID bytes.
Bytes handMadeSet() {
    // Pixel numbers in a 1920-wide frame: row 101, column 201 is 201 + 100 * 1920 = 192201 (0x02EEC9);
    // row 141, column 281 is 281 + 140 * 1920 = 269081 (0x041B19); row 121, column 241 is 230641 (0x0384F1).
    const Bytes first = targetPack(
        {0x07}, concat({item(0x01, {0x03, 0x84, 0xF1}), item(0x02, {0x02, 0xEE, 0xC9}), item(0x03, {0x04, 0x1B, 0x19}),
                        item(0x04, {0x02}), item(0x05, {0x5A}),
                        // IMAPB(-90, 90, 4), IMAPB(-180, 180, 4), IMAPB(-900, 19000, 2) of 0, 0 and -900:
                        // 90 * 2^23 and 180 * 2^22 are both 0x2D000000.
                        item(0x11, {0x2D, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00})}));
    // 0x81 0x00 is 1 * 128 + 0 = 128, the smallest id that needs two bytes.
    const Bytes second = targetPack({0x81, 0x00}, concat({item(0x13, {0x02, 0x00}), item(0x14, {0x03, 0x00})}));
    // The target packs stand in the series one after the other without tags of their own, so each
    // pack's length is all that tells where the next begins. The first takes 35 bytes and the
    // second 11, which makes a series of 46.
    return concat({item(0x03, {'E', 'O', '1'}), item(0x04, {0x00, 0x05}), item(0x05, {0x02}), item(0x06, {0x02}),
                   item(0x07, {0x01, 0x00}), item(0x08, {0x07, 0x80}), item(0x09, {0x04, 0x38}),
                   concat({{0x65, static_cast<std::uint8_t>(first.size() + second.size())}, first, second}),
                   item(0x66, {0x01, 0x02})});  // an algorithm series, kept as it stood
}

// Each expected number can be worked out from the bytes of handMadeSet: 0x0780 is 1920, 0x0438 is
// 1080, 0x0100 is frame 256 and 0x5A a confidence of 90.
TEST(VmtiSet, DecodesAHandMadeSet) {
    const Bytes bytes = handMadeSet();
    const std::optional<VmtiSet> set = qvar::klv::decodeVmtiSet(bytes.data(), bytes.size());
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->systemName, std::optional<std::string>("EO1"));
    EXPECT_EQ(set->version, std::optional<std::uint16_t>(5));
    EXPECT_EQ(set->totalTargets, std::optional<std::uint64_t>(2));
    EXPECT_EQ(set->reportedTargets, std::optional<std::uint64_t>(2));
    EXPECT_EQ(set->frameNumber, std::optional<std::uint64_t>(256));
    EXPECT_EQ(set->frameWidth, std::optional<std::uint64_t>(1920));
    EXPECT_EQ(set->frameHeight, std::optional<std::uint64_t>(1080));
    ASSERT_EQ(set->targets.size(), 2u);
    const VmtiTarget& first = set->targets[0];
    EXPECT_EQ(first.id, 7u);
    EXPECT_EQ(first.centroid, std::optional<std::uint64_t>(230641));
    EXPECT_EQ(first.boundaryTopLeft, std::optional<std::uint64_t>(192201));
    EXPECT_EQ(first.boundaryBottomRight, std::optional<std::uint64_t>(269081));
    EXPECT_EQ(first.priority, std::optional<std::uint8_t>(2));
    EXPECT_EQ(first.confidence, std::optional<std::uint8_t>(90));
    ASSERT_TRUE(first.location.has_value());
    EXPECT_DOUBLE_EQ(first.location->latitude, 0.0);
    EXPECT_DOUBLE_EQ(first.location->longitude, 0.0);
    // The height is stored as 0x0000, the low end of a range that starts at -900, so zero bytes
    // don't mean a height of zero here.
    EXPECT_DOUBLE_EQ(first.location->heightAboveEllipsoid, -900.0);
    const VmtiTarget& second = set->targets[1];
    EXPECT_EQ(second.id, 128u);
    EXPECT_EQ(second.centroidRow, std::optional<std::uint64_t>(512));
    EXPECT_EQ(second.centroidColumn, std::optional<std::uint64_t>(768));
    // A target that gives its centroid as row and column keeps it that way: the decoder doesn't
    // fill in the pixel number, and vmtiTargetCentroid has to cope with either form.
    EXPECT_FALSE(second.centroid.has_value());
    ASSERT_EQ(set->otherItems.size(), 1u);
    // Tag 102 is 0x66, the algorithm series. An item the decoder doesn't take apart is handed on
    // in otherItems instead of failing the set.
    EXPECT_EQ(set->otherItems[0].tag, 102u);
}

// Pixels are numbered from 1 but edges are measured from 0, so pixel column c spans c - 1 to c. A
// box from column 201 to 281 therefore runs from 200 to 281, and a centroid in column 241 sits in
// the middle of its pixel, at 240.5. Scaling comes after this step: in a video of half the size
// the right edge is 281 / 2 = 140.5.
TEST(VmtiSet, BoxesAndCentroidsArePlacedInTheFrameFromTheirPixelNumbers) {
    const Bytes bytes = handMadeSet();
    const VmtiSet set = *qvar::klv::decodeVmtiSet(bytes.data(), bytes.size());
    // The same frame size: columns 201..281 and rows 101..141, both corners included.
    const std::optional<qvar::klv::PixelBox> box = qvar::klv::vmtiTargetBox(set.targets[0], set, 1920, 1080);
    ASSERT_TRUE(box.has_value());
    EXPECT_DOUBLE_EQ(box->left, 200.0);
    EXPECT_DOUBLE_EQ(box->top, 100.0);
    EXPECT_DOUBLE_EQ(box->right, 281.0);
    EXPECT_DOUBLE_EQ(box->bottom, 141.0);
    // A video of half the size.
    const std::optional<qvar::klv::PixelBox> half = qvar::klv::vmtiTargetBox(set.targets[0], set, 960, 540);
    ASSERT_TRUE(half.has_value());
    EXPECT_DOUBLE_EQ(half->left, 100.0);
    EXPECT_DOUBLE_EQ(half->top, 50.0);
    EXPECT_DOUBLE_EQ(half->right, 140.5);
    EXPECT_DOUBLE_EQ(half->bottom, 70.5);
    double x = 0, y = 0;
    // x comes from the column and y from the row, the reverse of the order in which the items name
    // them.
    ASSERT_TRUE(qvar::klv::vmtiTargetCentroid(set.targets[0], set, 1920, 1080, x, y));
    EXPECT_DOUBLE_EQ(x, 240.5);
    EXPECT_DOUBLE_EQ(y, 120.5);
    // Row and column items, scaled to a video twice as wide and as high.
    ASSERT_TRUE(qvar::klv::vmtiTargetCentroid(set.targets[1], set, 3840, 2160, x, y));
    // Column 768 has its middle at 767.5 and row 512 at 511.5; the video is twice the set's 1920 x
    // 1080, which doubles both.
    EXPECT_DOUBLE_EQ(x, 2 * 767.5);
    EXPECT_DOUBLE_EQ(y, 2 * 511.5);
    // No box for the second target, nothing without a frame size.
    EXPECT_FALSE(qvar::klv::vmtiTargetBox(set.targets[1], set, 1920, 1080).has_value());
    // A pixel number can't be split into row and column without the width it was counted in, and
    // the size of the video is no substitute. Only the width is taken away, so one missing
    // dimension is enough to give no result.
    VmtiSet sizeless = set;
    sizeless.frameWidth.reset();
    EXPECT_FALSE(qvar::klv::vmtiTargetBox(set.targets[0], sizeless, 1920, 1080).has_value());
    EXPECT_FALSE(qvar::klv::vmtiTargetCentroid(set.targets[0], sizeless, 1920, 1080, x, y));
}

// The check is on the pixel number itself: 640 * 480 = 307200 is the last valid one, and 307201
// would fall in row 481, column 1. Such a box is refused as a whole and not clipped to the frame.
TEST(VmtiSet, APixelBeyondTheFrameGivesNoBox) {
    VmtiSet set;
    set.frameWidth = 640;
    set.frameHeight = 480;
    VmtiTarget target;
    target.boundaryTopLeft = 1;
    target.boundaryBottomRight = 640 * 480 + 1;  // row 481
    EXPECT_FALSE(qvar::klv::vmtiTargetBox(target, set, 640, 480).has_value());
    target.boundaryBottomRight = 640 * 480;  // the last pixel
    const auto box = qvar::klv::vmtiTargetBox(target, set, 640, 480);
    ASSERT_TRUE(box.has_value());
    EXPECT_DOUBLE_EQ(box->right, 640.0);
    EXPECT_DOUBLE_EQ(box->bottom, 480.0);
    // Numbers count from 1, so 0 names no pixel. Taking 1 from it in unsigned arithmetic would
    // wrap to a huge number.
    target.boundaryTopLeft = 0;  // pixel numbers start at 1
    EXPECT_FALSE(qvar::klv::vmtiTargetBox(target, set, 640, 480).has_value());
}

// The rule is number = (row - 1) * width + column, and back: row = (number - 1) / width + 1. For
// 230641 and a width of 1920, 230640 / 1920 is 120 with remainder 240, so row 121, column 241.
// Without the - 1, the last pixel of a row, such as 1920, would land in the next row.
TEST(VmtiPixelNumbers, RowAndColumnConvertBothWays) {
    struct Case {
        std::uint64_t number;
        std::uint64_t width;
        std::uint64_t row;
        std::uint64_t column;
    };
    const Case cases[] = {{1, 1920, 1, 1},      {1920, 1920, 1, 1920}, {1921, 1920, 2, 1},
                          {2073600, 1920, 1080, 1920}, {5, 1, 5, 1},  {230641, 1920, 121, 241}};
    for (const Case& c : cases) {
        const std::optional<PixelPosition> pixel = qvar::klv::pixelOfNumber(c.number, c.width);
        ASSERT_TRUE(pixel.has_value()) << c.number;
        EXPECT_EQ(pixel->row, c.row) << c.number;
        EXPECT_EQ(pixel->column, c.column) << c.number;
        EXPECT_EQ(qvar::klv::pixelNumberOf(*pixel, c.width), c.number);
    }
    EXPECT_FALSE(qvar::klv::pixelOfNumber(0, 1920).has_value());
    // A width of 0 must be caught before the division.
    EXPECT_FALSE(qvar::klv::pixelOfNumber(5, 0).has_value());
}

// Keeps the targets inside the 1280 x 720 frame: the last box starts at row 620, column 1010 and
// ends at row 640, column 1050. Together the packs are far longer than 127 bytes, so the series
// needs a long-form length, which handMadeSet doesn't reach. Adding targets or widening the steps
// means checking these limits again.
VmtiSet twentyTargets() {
    VmtiSet set;
    set.timestamp = 1700000000123456ull;
    set.systemName = "tracker";
    set.version = 5;
    set.totalTargets = 20;
    set.reportedTargets = 20;
    set.frameNumber = 4242;
    set.frameWidth = 1280;
    set.frameHeight = 720;
    set.horizontalFieldOfView = 40.0;
    set.verticalFieldOfView = 22.5;
    for (std::uint64_t i = 0; i < 20; ++i) {
        VmtiTarget target;
        // The ids run from 100 to 803. The first fits one BER-OID byte and the others, from 137
        // on, need two.
        target.id = 100 + 37 * i;
        const std::uint64_t row = 50 + 30 * i, column = 60 + 50 * i;
        target.boundaryTopLeft = qvar::klv::pixelNumberOf({row, column}, 1280);
        // The bottom right numbers run from 69 * 1280 + 100 = 88420 to 639 * 1280 + 1050 = 818970,
        // so they need three bytes each.
        target.boundaryBottomRight = qvar::klv::pixelNumberOf({row + 20, column + 40}, 1280);
        target.centroid = qvar::klv::pixelNumberOf({row + 10, column + 20}, 1280);
        target.confidence = static_cast<std::uint8_t>(50 + i);
        target.priority = static_cast<std::uint8_t>(1 + i);
        // The first target's history is 0: a value that is set, and that must come back as 0 and
        // not as absent.
        target.history = static_cast<std::uint16_t>(10 * i);
        target.color = 0x00FF8800u + static_cast<std::uint32_t>(i);
        target.location = qvar::klv::VmtiLocation{47.26 + 0.001 * static_cast<double>(i), 11.39, 590.0};
        target.locationLatitudeOffset = -0.002;
        target.height = 575.0;
        set.targets.push_back(target);
    }
    return set;
}

// Integers must come back exactly, while values mapped to IMAPB integers come back within a
// tolerance.
TEST(VmtiSet, EncodesAndDecodesBackTwentyTargets) {
    const VmtiSet set = twentyTargets();
    const Bytes value = qvar::klv::encodeVmtiSet(set);
    const std::optional<VmtiSet> decoded = qvar::klv::decodeVmtiSet(value.data(), value.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->timestamp, set.timestamp);
    EXPECT_EQ(decoded->systemName, set.systemName);
    EXPECT_EQ(decoded->frameWidth, set.frameWidth);
    EXPECT_EQ(decoded->frameNumber, set.frameNumber);
    EXPECT_NEAR(*decoded->horizontalFieldOfView, 40.0, 180.0 / 32768);
    ASSERT_EQ(decoded->targets.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        const VmtiTarget& a = set.targets[i];
        const VmtiTarget& b = decoded->targets[i];
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.boundaryTopLeft, a.boundaryTopLeft);
        EXPECT_EQ(b.boundaryBottomRight, a.boundaryBottomRight);
        EXPECT_EQ(b.centroid, a.centroid);
        EXPECT_EQ(b.confidence, a.confidence);
        EXPECT_EQ(b.priority, a.priority);
        EXPECT_EQ(b.history, a.history);
        EXPECT_EQ(b.color, a.color);
        ASSERT_TRUE(b.location.has_value());
        // Steps of IMAPB(-90, 90, 4): 2^-23 degrees; (-180, 180, 4): 2^-22; (-900, 19000, 2): 2^0.
        EXPECT_NEAR(b.location->latitude, a.location->latitude, 1.0 / (1 << 23));
        EXPECT_NEAR(b.location->longitude, a.location->longitude, 1.0 / (1 << 22));
        EXPECT_NEAR(b.location->heightAboveEllipsoid, a.location->heightAboveEllipsoid, 1.0);
        // 64 / 2^23 is 2^-17, about 0.0000076 degrees: the offset is allowed an error 64 times as
        // large as the latitude.
        EXPECT_NEAR(*b.locationLatitudeOffset, -0.002, 64.0 / (1 << 23));
        EXPECT_NEAR(*b.height, 575.0, 1.0);
    }
    // Encoding the decoded set again must give the same bytes. That is stricter than the
    // tolerances above: each decoded value has to map back to the very integer it came from, and
    // one that came out slightly too low could slip to the integer below.
    EXPECT_EQ(qvar::klv::encodeVmtiSet(*decoded), value);
}

// Encodes one set twice, as a packet with a key and checksum of its own and as an item next to a
// heading in a UAS Datalink packet. What comes out of the two is compared by encoding it again,
// which takes in everything encodeVmtiSet writes without listing the members.
TEST(VmtiSet, APacketOfItsOwnAndTheNestedItemGiveTheSameSet) {
    const VmtiSet set = twentyTargets();
    const Bytes own = qvar::klv::encodeVmtiPacket(set);
    const qvar::klv::DecodedVmtiPacket packet = qvar::klv::decodeVmtiPacket(own.data(), own.size());
    ASSERT_EQ(packet.status, qvar::klv::DecodeStatus::kOk);
    EXPECT_EQ(packet.size, own.size());
    const Bytes uas = qvar::klv::encodeUasDatalinkItems({qvar::klv::uasNumberItem(5, 10.0), qvar::klv::uasVmtiItem(set)});
    const qvar::klv::DecodedItems nested = qvar::klv::decodeUasDatalinkItems(uas.data(), uas.size());
    ASSERT_EQ(nested.status, qvar::klv::DecodeStatus::kOk);
    // The nested set arrives already decoded in items.vmti, not just as raw bytes of its item.
    ASSERT_TRUE(nested.items.vmti.has_value());
    EXPECT_EQ(qvar::klv::encodeVmtiSet(packet.set), qvar::klv::encodeVmtiSet(*nested.items.vmti));

    // A buffer of two packets of its own around other bytes, and a damaged one.
    Bytes damaged = own;
    // Byte 40 lies behind the key and the length, so the scan still sees where the packet begins
    // and ends, and the flipped bit shows up in the checksum. The damaged packet counts once in
    // rejected, and its bytes count in otherBytes along with the two in front.
    damaged[40] ^= 0x10;
    // The 0x06 in front is also the first byte of a key, so the scan has to give up that false
    // start before it finds the real one. The packet after the damaged one shows that the scan
    // goes on.
    const Bytes buffer = concat({{0x00, 0x06}, own, damaged, own});
    const qvar::klv::VmtiScan scan = qvar::klv::scanVmtiPackets(buffer.data(), buffer.size());
    EXPECT_EQ(scan.sets.size(), 2u);
    EXPECT_EQ(scan.rejected, 1u);
    EXPECT_EQ(scan.otherBytes, 2 + damaged.size());
}

// One bad item or pack refuses the whole set: decodeVmtiSet returns no value rather than the part
// it could read.
TEST(VmtiSet, MalformedSetsAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The bytes are bare set values with no key or checksum, so it is their structure that must be
    // refused. In the first case the pack claims 5 bytes where the series has 2 left. In the third
    // the id 0x81 has its high bit set, which promises another byte, but the pack ends there. The
    // nine-byte width spells a mere 1 and is refused for its size, as 64 bits hold eight bytes.
    const Case cases[] = {
        {"a target pack longer than its series", {0x65, 0x03, 0x05, 0x01, 0x01}},
        {"a target pack of length zero", {0x65, 0x01, 0x00}},
        {"a target id that does not end", {0x65, 0x02, 0x01, 0x81}},
        {"a confidence of two bytes", {0x65, 0x05, 0x04, 0x01, 0x05, 0x02, 0x00}},
        {"a location pack of four bytes", {0x65, 0x07, 0x06, 0x01, 0x11, 0x03, 0x00, 0x00, 0x00}},
        {"a frame width of nine bytes", {0x08, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a timestamp of four bytes", {0x02, 0x04, 0, 0, 0, 1}},
        {"an item past the end", {0x03, 0x05, 'E', 'O'}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(qvar::klv::decodeVmtiSet(c.bytes.data(), c.bytes.size()).has_value()) << c.what;
    }
}

// The fuzz seeds are written by a separate encoder (tests/fuzz/make-seeds.py):
// the decoder reads what it writes.
TEST(VmtiSet, DecodesTheSeedsOfAnIndependentEncoder) {
    // QVAR_SOURCE_DIR has to come from the build as a string literal naming the source folder, so
    // the test doesn't depend on the directory it is started in.
    const std::string folder = std::string(QVAR_SOURCE_DIR) + "/tests/fuzz/corpus/Vmti/";
    auto read = [&folder](const char* name) {
        // Binary mode keeps the bytes as they are on platforms that translate line ends. A file
        // that can't be opened gives an empty result and no error of its own, so a wrong path
        // shows up as a failed status check further down.
        std::ifstream file(folder + name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const Bytes packet = read("packet");
    const qvar::klv::DecodedVmtiPacket decoded = qvar::klv::decodeVmtiPacket(packet.data(), packet.size());
    ASSERT_EQ(decoded.status, qvar::klv::DecodeStatus::kOk);
    ASSERT_EQ(decoded.set.targets.size(), 4u);
    const VmtiTarget& last = decoded.set.targets[3];
    EXPECT_EQ(last.id, 4u);
    EXPECT_EQ(last.confidence, std::optional<std::uint8_t>(63));
    const auto box = qvar::klv::vmtiTargetBox(last, decoded.set, 1280, 720);
    ASSERT_TRUE(box.has_value());
    EXPECT_DOUBLE_EQ(box->left, 259.0);  // column 260
    EXPECT_DOUBLE_EQ(box->top, 129.0);   // row 130
    // The far edges are the numbers of the last column and row inside the box, 340 and 170, while
    // the near ones are one less than the first.
    EXPECT_DOUBLE_EQ(box->right, 340.0);
    EXPECT_DOUBLE_EQ(box->bottom, 170.0);
    ASSERT_TRUE(last.location.has_value());
    EXPECT_DOUBLE_EQ(last.location->latitude, 0.0);
    EXPECT_DOUBLE_EQ(last.location->heightAboveEllipsoid, 0.0);

    const Bytes rowColumn = read("row-column");
    const auto byRow = qvar::klv::decodeVmtiPacket(rowColumn.data(), rowColumn.size());
    ASSERT_EQ(byRow.status, qvar::klv::DecodeStatus::kOk);
    ASSERT_EQ(byRow.set.targets.size(), 1u);
    // 300 is 2 * 128 + 44, an id of two BER-OID bytes.
    EXPECT_EQ(byRow.set.targets[0].id, 300u);
    EXPECT_EQ(byRow.set.targets[0].centroidRow, std::optional<std::uint64_t>(400));

    const Bytes nested = read("nested-value");
    // This seed is just the value of the nested item, without key, packet length or checksum,
    // hence decodeVmtiSet and not decodeVmtiPacket.
    const std::optional<VmtiSet> value = qvar::klv::decodeVmtiSet(nested.data(), nested.size());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->frameWidth, std::optional<std::uint64_t>(640));
    EXPECT_EQ(value->targets.size(), 2u);

    const Bytes two = read("two-packets");
    const qvar::klv::VmtiScan scan = qvar::klv::scanVmtiPackets(two.data(), two.size());
    EXPECT_EQ(scan.sets.size(), 2u);
    // A single byte of the buffer belongs to neither packet.
    EXPECT_EQ(scan.otherBytes, 1u);
    const Bytes cut = read("truncated");
    // An incomplete packet has a status of its own, which tells a caller that bytes are missing,
    // as opposed to being wrong.
    EXPECT_EQ(qvar::klv::decodeVmtiPacket(cut.data(), cut.size()).status, qvar::klv::DecodeStatus::kTruncated);
}

}  // namespace
