/*
 * Translates VMTI local sets between KLV bytes and VmtiSet, and places their targets on the video
 * picture. Decoding runs from packet to set to target series to single target, each level handing
 * its items to a reader by tag; one malformed item refuses the whole set. Items with unknown tags
 * are kept as raw bytes and written back after the known ones, so they survive a decode and
 * encode. The encoders mirror the readers, so a tag, range or layout changed on one side must be
 * changed on the other. The geometry functions need the frame width and height from the set, since
 * targets give pixels as numbers counted along the rows.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Imapb.h"
#include "KlvCoding.h"
#include "PacketScan.h"
#include "qv_ar_engine/KlvVmti.h"

namespace qvar {
namespace klv {
namespace {

using coding::bigEndian;

constexpr std::uint32_t kTargetSeriesTag = 101;
// Also the tag by which encodeTarget recognises a raw location that readLocation has kept.
constexpr std::uint32_t kLocationTag = 17;
constexpr std::size_t kLocationSize = 10;  // latitude (4), longitude (4), height (2)
// Used with both signs, by the reader's mappings and the encoder alike; if the two differed,
// offsets would come back scaled wrongly.
constexpr double kOffsetRange = 19.2;      // degrees from the frame centre
// Lengths the encoder writes. The reader takes these items at 1 to 8 bytes.
constexpr std::size_t kOffsetSize = 3;
constexpr std::size_t kHeightSize = 2;
constexpr std::size_t kFieldOfViewSize = 2;

// Shared by checkPacket and scanPackets, so that both judge a packet by the same table. Lengths of
// single items are checked later, by the readers below.
const scan::ItemLengthTable kAnyLength{};

// An unsigned integer of 1 to maxBytes bytes.
template <typename T>
bool readUnsigned(const std::uint8_t* bytes, std::size_t length, std::size_t maxBytes, std::optional<T>& member) {
    // The result is handed on as the verdict on this item, so an empty or overlong integer counts
    // as malformed and is not cut short.
    if (length < 1 || length > maxBytes) return false;
    // T must be wide enough for maxBytes bytes, or the cast would drop the high ones. Bytes 01 02
    // give 258.
    member = static_cast<T>(bigEndian(bytes, length));
    return true;
}

// The mappings of one range at every length from 1 to 8 bytes, made once.
class ImapbLengths {
public:
    ImapbLengths(double minimum, double maximum) {
        // Length n lands at index n - 1, which at() relies on.
        for (std::size_t length = 1; length <= 8; ++length) mappings_.emplace_back(minimum, maximum, length);
    }
    // Not range checked: length must be 1 to 8, which readImapb makes sure of before it calls.
    const coding::Imapb& at(std::size_t length) const { return mappings_[length - 1]; }

private:
    std::vector<coding::Imapb> mappings_;
};

// This and the four functions below each build their mappings on the first call and share them
// afterwards. The ranges must equal those passed to appendImapb and used in encodeTarget.
const ImapbLengths& offsetMappings() {
    static const ImapbLengths mappings(-kOffsetRange, kOffsetRange);
    return mappings;
}
const ImapbLengths& heightMappings() {
    static const ImapbLengths mappings(-900, 19000);
    return mappings;
}
const ImapbLengths& latitudeMappings() {
    static const ImapbLengths mappings(-90, 90);
    return mappings;
}
const ImapbLengths& longitudeMappings() {
    static const ImapbLengths mappings(-180, 180);
    return mappings;
}
const ImapbLengths& fieldOfViewMappings() {
    static const ImapbLengths mappings(0, 180);
    return mappings;
}

bool readImapb(const std::uint8_t* bytes, std::size_t length, const ImapbLengths& mappings,
               std::optional<double>& member) {
    if (length < 1 || length > 8) return false;
    // decode needs somewhere to put its second result; it is not used here.
    double special = 0;
    // A reserved integer leaves the member empty: no position to give.
    member = mappings.at(length).decode(bigEndian(bytes, length), special);
    // The item still counts as well formed, so a reserved integer leaves one value absent without
    // refusing the set.
    return true;
}

bool readOffset(const std::uint8_t* bytes, std::size_t length, std::optional<double>& member) {
    return readImapb(bytes, length, offsetMappings(), member);
}

bool readLocation(const std::uint8_t* bytes, std::size_t length, VmtiTarget& target) {
    // Longer values are accepted, as only the first ten bytes are read here.
    if (length < kLocationSize) return false;
    std::optional<double> latitude, longitude, height;
    // The results can be ignored: lengths 4, 4 and 2 always pass readImapb's check, and missing
    // values show in the optionals.
    readImapb(bytes, 4, latitudeMappings(), latitude);
    readImapb(bytes + 4, 4, longitudeMappings(), longitude);
    readImapb(bytes + 8, 2, heightMappings(), height);
    // All three or none, so a location is never half filled. A value of 22 bytes sets the location
    // and is also kept whole in otherItems.
    if (latitude && longitude && height) target.location = VmtiLocation{*latitude, *longitude, *height};
    // The standard deviations and correlations that may follow are kept as they stood.
    if (length != kLocationSize) target.otherItems.push_back({kLocationTag, std::vector<std::uint8_t>(bytes, bytes + length)});
    return true;
}

// A pack starts with the target's id, which has no tag or length of its own; the items follow from
// where readOid left position.
bool readTarget(const std::uint8_t* pack, std::size_t size, VmtiTarget& target) {
    std::size_t position = 0;
    if (!coding::readOid(pack, size, position, target.id)) return false;
    return coding::forEachItem(pack, position, size, [&target](std::uint32_t tag, const std::uint8_t* bytes,
                                                               std::size_t length) {
        // When a tag of a single value comes twice, the later item overwrites the earlier one. The
        // third argument of readUnsigned is the greatest length accepted.
        switch (tag) {
            case 1: return readUnsigned(bytes, length, 8, target.centroid);
            case 2: return readUnsigned(bytes, length, 8, target.boundaryTopLeft);
            case 3: return readUnsigned(bytes, length, 8, target.boundaryBottomRight);
            case 4: return readUnsigned(bytes, length, 1, target.priority);
            case 5: return readUnsigned(bytes, length, 1, target.confidence);
            case 6: return readUnsigned(bytes, length, 2, target.history);
            case 7: return readUnsigned(bytes, length, 1, target.percentageOfPixels);
            case 8: return readUnsigned(bytes, length, 3, target.color);
            case 9: return readUnsigned(bytes, length, 4, target.intensity);
            case 10: return readOffset(bytes, length, target.locationLatitudeOffset);
            case 11: return readOffset(bytes, length, target.locationLongitudeOffset);
            case 12: return readImapb(bytes, length, heightMappings(), target.height);
            case 13: return readOffset(bytes, length, target.boxTopLeftLatitudeOffset);
            case 14: return readOffset(bytes, length, target.boxTopLeftLongitudeOffset);
            case 15: return readOffset(bytes, length, target.boxBottomRightLatitudeOffset);
            case 16: return readOffset(bytes, length, target.boxBottomRightLongitudeOffset);
            case kLocationTag: return readLocation(bytes, length, target);
            case 19: return readUnsigned(bytes, length, 8, target.centroidRow);
            case 20: return readUnsigned(bytes, length, 8, target.centroidColumn);
            default:
                target.otherItems.push_back({tag, std::vector<std::uint8_t>(bytes, bytes + length)});
                return true;
        }
    });
}

// The series: each pack a BER length and that many bytes.
bool readTargetSeries(const std::uint8_t* bytes, std::size_t size, std::vector<VmtiTarget>& targets) {
    // The packs are counted first, so that the targets are not moved as they come.
    std::size_t count = 0;
    // Only steps over the packs. A break skips the increment, so a cut-off pack is not counted,
    // and the error itself is left for the second loop to report.
    for (std::size_t position = 0; position < size; ++count) {
        std::size_t length = 0;
        if (coding::readLength(bytes, size, position, length) != DecodeStatus::kOk || size - position < length) break;
        position += length;
    }
    // Adds to the present size because a set may hold more than one series, each appending to the
    // same vector.
    targets.reserve(targets.size() + count);
    std::size_t position = 0;
    while (position < size) {
        std::size_t length = 0;
        if (coding::readLength(bytes, size, position, length) != DecodeStatus::kOk) return false;
        // Comparing with the bytes left avoids the overflow that position + length could have with
        // a huge length. An empty pack is refused since it lacks even an id.
        if (size - position < length || length == 0) return false;
        VmtiTarget target;
        if (!readTarget(bytes + position, length, target)) return false;
        targets.push_back(std::move(target));
        // In a series of 9 bytes with packs of 3 and 4, position goes from 1 to 4 and then from 5
        // to 9, which ends the loop.
        position += length;
    }
    return true;
}

// Length 0 asks for the fewest bytes that hold the value; any other length is written as given. An
// absent value writes nothing.
void appendUnsigned(std::vector<std::uint8_t>& out, std::uint32_t tag, std::optional<std::uint64_t> value,
                    std::size_t length = 0) {
    if (value) coding::appendItem(out, tag, *value, length != 0 ? length : coding::minimalLength(*value));
}

void appendImapb(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::optional<double>& value,
                 double minimum, double maximum, std::size_t length) {
    if (!value) return;
    // A value the mapping cannot encode is left out, like an absent one, and the caller is not
    // told.
    if (const std::optional<std::uint64_t> raw = coding::Imapb(minimum, maximum, length).encode(*value)) {
        coding::appendItem(out, tag, *raw, length);
    }
}

// Widens a narrower member for appendUnsigned. An empty member stays empty, so it is left out and
// not written as 0.
template <typename T>
std::optional<std::uint64_t> wide(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

// Writes the pack without its length, which encodeVmtiSet puts in front. The id goes first because
// readTarget expects it there.
std::vector<std::uint8_t> encodeTarget(const VmtiTarget& target) {
    std::vector<std::uint8_t> pack;
    coding::appendTag(pack, target.id);
    appendUnsigned(pack, 1, target.centroid);
    appendUnsigned(pack, 2, target.boundaryTopLeft);
    appendUnsigned(pack, 3, target.boundaryBottomRight);
    appendUnsigned(pack, 4, wide(target.priority), 1);
    appendUnsigned(pack, 5, wide(target.confidence), 1);
    appendUnsigned(pack, 6, wide(target.history), 2);
    appendUnsigned(pack, 7, wide(target.percentageOfPixels), 1);
    appendUnsigned(pack, 8, wide(target.color), 3);
    appendUnsigned(pack, 9, wide(target.intensity));
    appendImapb(pack, 10, target.locationLatitudeOffset, -kOffsetRange, kOffsetRange, kOffsetSize);
    appendImapb(pack, 11, target.locationLongitudeOffset, -kOffsetRange, kOffsetRange, kOffsetSize);
    appendImapb(pack, 12, target.height, -900, 19000, kHeightSize);
    appendImapb(pack, 13, target.boxTopLeftLatitudeOffset, -kOffsetRange, kOffsetRange, kOffsetSize);
    appendImapb(pack, 14, target.boxTopLeftLongitudeOffset, -kOffsetRange, kOffsetRange, kOffsetSize);
    appendImapb(pack, 15, target.boxBottomRightLatitudeOffset, -kOffsetRange, kOffsetRange, kOffsetSize);
    appendImapb(pack, 16, target.boxBottomRightLongitudeOffset, -kOffsetRange, kOffsetRange, kOffsetSize);
    bool locationKept = false;
    // A raw location holds more than the three decoded values, so it takes precedence and the tag
    // is written once. To write a changed target.location, remove the raw item first.
    for (const RawItem& item : target.otherItems) locationKept = locationKept || item.tag == kLocationTag;
    if (target.location && !locationKept) {
        std::vector<std::uint8_t> location;
        const auto latitude = coding::Imapb(-90, 90, 4).encode(target.location->latitude);
        const auto longitude = coding::Imapb(-180, 180, 4).encode(target.location->longitude);
        const auto height = coding::Imapb(-900, 19000, 2).encode(target.location->heightAboveEllipsoid);
        // One value that cannot be encoded drops the whole item. The order and sizes 4, 4, 2 match
        // the offsets 0, 4 and 8 in readLocation.
        if (latitude && longitude && height) {
            coding::appendBigEndian(location, *latitude, 4);
            coding::appendBigEndian(location, *longitude, 4);
            coding::appendBigEndian(location, *height, 2);
            coding::appendItem(pack, kLocationTag, location);
        }
    }
    appendUnsigned(pack, 19, target.centroidRow);
    appendUnsigned(pack, 20, target.centroidColumn);
    // Raw items come last whatever their tags, so the item order may differ from that of the
    // decoded bytes.
    for (const RawItem& item : target.otherItems) coding::appendItem(pack, item.tag, item.value);
    return pack;
}

// The VMTI frame's size and the scale from it to the video's.
struct FrameScale {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Video pixels per frame pixel, separately for each axis: a 640 by 480 frame on 1920 by 1080
    // video gives 3 and 2.25.
    double x = 1;
    double y = 1;
};

std::optional<FrameScale> scaleOf(const VmtiSet& set, double videoWidth, double videoHeight) {
    // Both sizes are needed: the width splits pixel numbers into rows, and both are divisors
    // below.
    if (!set.frameWidth || !set.frameHeight || *set.frameWidth == 0 || *set.frameHeight == 0) return std::nullopt;
    // Written as a negated test so that NaN, which fails each comparison, is refused too; infinity
    // needs the isfinite checks.
    if (!(videoWidth > 0 && videoHeight > 0) || !std::isfinite(videoWidth) || !std::isfinite(videoHeight)) {
        return std::nullopt;
    }
    FrameScale scale;
    scale.width = *set.frameWidth;
    scale.height = *set.frameHeight;
    scale.x = videoWidth / static_cast<double>(scale.width);
    scale.y = videoHeight / static_cast<double>(scale.height);
    return scale;
}

std::optional<PixelPosition> pixelInFrame(std::uint64_t number, const FrameScale& scale) {
    const std::optional<PixelPosition> pixel = pixelOfNumber(number, scale.width);
    // The column cannot exceed the width by construction, so only the row is tested. In a 640 by
    // 480 frame, number 307200 is row 480 and passes, while 307201 falls in row 481.
    if (!pixel || pixel->row > scale.height) return std::nullopt;
    return pixel;
}

}  // namespace

// Pixel numbers, rows and columns all count from 1, so 0 is no pixel.
std::optional<PixelPosition> pixelOfNumber(std::uint64_t pixelNumber, std::uint64_t frameWidth) {
    if (pixelNumber == 0 || frameWidth == 0) return std::nullopt;
    PixelPosition pixel;
    // Subtracting 1 first keeps the last pixel of a row in that row. At width 640, number 640
    // gives row 1, column 640, and 641 gives row 2, column 1.
    pixel.row = (pixelNumber - 1) / frameWidth + 1;
    pixel.column = pixelNumber - (pixel.row - 1) * frameWidth;
    return pixel;
}

// Inverse of pixelOfNumber. Row and column must be at least 1, since a row of 0 would wrap; row 2,
// column 1 at width 640 gives 641.
std::uint64_t pixelNumberOf(PixelPosition pixel, std::uint64_t frameWidth) {
    return pixel.column + (pixel.row - 1) * frameWidth;
}

std::optional<PixelBox> vmtiTargetBox(const VmtiTarget& target, const VmtiSet& set, double videoWidth,
                                      double videoHeight) {
    if (!target.boundaryTopLeft || !target.boundaryBottomRight) return std::nullopt;
    const std::optional<FrameScale> scale = scaleOf(set, videoWidth, videoHeight);
    if (!scale) return std::nullopt;
    const std::optional<PixelPosition> topLeft = pixelInFrame(*target.boundaryTopLeft, *scale);
    const std::optional<PixelPosition> bottomRight = pixelInFrame(*target.boundaryBottomRight, *scale);
    if (!topLeft || !bottomRight) return std::nullopt;
    // Both corner pixels belong to the box.
    PixelBox box;
    // min and max accept corners given in either order. With scales 3 and 2.25, columns 11 to 20
    // and rows 5 to 8 give left 30, right 60, top 9 and bottom 18. A box of one pixel still has
    // the size of that pixel.
    box.left = static_cast<double>(std::min(topLeft->column, bottomRight->column) - 1) * scale->x;
    box.right = static_cast<double>(std::max(topLeft->column, bottomRight->column)) * scale->x;
    box.top = static_cast<double>(std::min(topLeft->row, bottomRight->row) - 1) * scale->y;
    box.bottom = static_cast<double>(std::max(topLeft->row, bottomRight->row)) * scale->y;
    return box;
}

// Gives the target's centre in video pixels. On false, x and y are left as they were.
bool vmtiTargetCentroid(const VmtiTarget& target, const VmtiSet& set, double videoWidth, double videoHeight,
                        double& x, double& y) {
    const std::optional<FrameScale> scale = scaleOf(set, videoWidth, videoHeight);
    if (!scale) return false;
    std::optional<PixelPosition> pixel;
    // The pixel number wins over row and column when present; if it lies outside the frame, there
    // is no falling back to the pair.
    if (target.centroid) {
        pixel = pixelInFrame(*target.centroid, *scale);
    } else if (target.centroidRow && target.centroidColumn && *target.centroidRow >= 1 &&
               *target.centroidColumn >= 1 && *target.centroidRow <= scale->height &&
               *target.centroidColumn <= scale->width) {
        pixel = PixelPosition{*target.centroidRow, *target.centroidColumn};
    }
    if (!pixel) return false;
    // Half a pixel back from the 1-based column is the middle of that pixel: column 1 at scale 3
    // gives 1.5.
    x = (static_cast<double>(pixel->column) - 0.5) * scale->x;
    y = (static_cast<double>(pixel->row) - 0.5) * scale->y;
    return true;
}

std::optional<VmtiSet> decodeVmtiSet(const std::uint8_t* value, std::size_t size) {
    VmtiSet set;
    const bool wellFormed =
        coding::forEachItem(value, 0, size, [&set](std::uint32_t tag, const std::uint8_t* bytes, std::size_t length) {
            switch (tag) {
                case 1: return length == 2;  // a packet's checksum, checked by the packet's decoder
                case 2:
                    if (length != 8) return false;
                    set.timestamp = bigEndian(bytes, 8);
                    return true;
                // An empty name is still present, as an empty string, and is written again by
                // encodeVmtiSet.
                case 3: set.systemName.emplace(reinterpret_cast<const char*>(bytes), length); return true;
                case 4: return readUnsigned(bytes, length, 2, set.version);
                case 5: return readUnsigned(bytes, length, 8, set.totalTargets);
                case 6: return readUnsigned(bytes, length, 8, set.reportedTargets);
                case 7: return readUnsigned(bytes, length, 8, set.frameNumber);
                case 8: return readUnsigned(bytes, length, 8, set.frameWidth);
                case 9: return readUnsigned(bytes, length, 8, set.frameHeight);
                case 10: set.sourceSensor.emplace(reinterpret_cast<const char*>(bytes), length); return true;
                case 11: return readImapb(bytes, length, fieldOfViewMappings(), set.horizontalFieldOfView);
                case 12: return readImapb(bytes, length, fieldOfViewMappings(), set.verticalFieldOfView);
                // Absence and an empty id look the same here, and the encoder writes neither.
                case 13: set.miisId.assign(bytes, bytes + length); return true;
                case kTargetSeriesTag: return readTargetSeries(bytes, length, set.targets);
                default:
                    set.otherItems.push_back({tag, std::vector<std::uint8_t>(bytes, bytes + length)});
                    return true;
            }
        });
    // Whatever was read before the bad item is dropped with the set.
    if (!wellFormed) return std::nullopt;
    return set;
}

std::vector<std::uint8_t> encodeVmtiSet(const VmtiSet& set) {
    std::vector<std::uint8_t> out;
    if (set.timestamp) coding::appendItem(out, 2, *set.timestamp, 8);
    if (set.systemName) coding::appendItem(out, 3, std::vector<std::uint8_t>(set.systemName->begin(), set.systemName->end()));
    appendUnsigned(out, 4, wide(set.version), 2);
    // Both counts are written as the set holds them, not taken from targets; whoever changes
    // targets must update them.
    appendUnsigned(out, 5, set.totalTargets);
    appendUnsigned(out, 6, set.reportedTargets);
    appendUnsigned(out, 7, set.frameNumber);
    appendUnsigned(out, 8, set.frameWidth);
    appendUnsigned(out, 9, set.frameHeight);
    if (set.sourceSensor) {
        coding::appendItem(out, 10, std::vector<std::uint8_t>(set.sourceSensor->begin(), set.sourceSensor->end()));
    }
    appendImapb(out, 11, set.horizontalFieldOfView, 0, 180, kFieldOfViewSize);
    appendImapb(out, 12, set.verticalFieldOfView, 0, 180, kFieldOfViewSize);
    if (!set.miisId.empty()) coding::appendItem(out, 13, set.miisId);
    if (!set.targets.empty()) {
        std::vector<std::uint8_t> series;
        for (const VmtiTarget& target : set.targets) {
            const std::vector<std::uint8_t> pack = encodeTarget(target);
            // Each pack needs its own length in front, as readTargetSeries uses it to find the
            // next pack.
            coding::appendLength(series, pack.size());
            series.insert(series.end(), pack.begin(), pack.end());
        }
        coding::appendItem(out, kTargetSeriesTag, series);
    }
    for (const RawItem& item : set.otherItems) coding::appendItem(out, item.tag, item.value);
    return out;
}

DecodedVmtiPacket decodeVmtiPacket(const std::uint8_t* data, std::size_t size) {
    DecodedVmtiPacket result;
    std::size_t bodyStart = 0;
    std::size_t packetSize = 0;
    result.status = scan::checkPacket(data, size, kVmtiKey, kAnyLength, bodyStart, packetSize);
    if (result.status != DecodeStatus::kOk) return result;
    // The body ends at packetSize, not size, so data may go on after the packet; result.size tells
    // the caller how far to move.
    std::optional<VmtiSet> set = decodeVmtiSet(data + bodyStart, packetSize - bodyStart);
    if (!set) {
        result.status = DecodeStatus::kBadItem;
        return result;
    }
    result.set = std::move(*set);
    result.size = packetSize;
    return result;
}

std::vector<std::uint8_t> encodeVmtiPacket(const VmtiSet& set) {
    return coding::framePacket(kVmtiKey, encodeVmtiSet(set));
}

VmtiScan scanVmtiPackets(const std::uint8_t* data, std::size_t size) {
    const scan::SpanScan spans = scan::scanPackets(data, size, kVmtiKey, kAnyLength);
    VmtiScan result;
    result.rejected = spans.rejected;
    result.otherBytes = spans.otherBytes;
    for (const scan::PacketSpan& span : spans.packets) {
        // Each span goes through the full packet decoder, which checks it again before reading its
        // items.
        DecodedVmtiPacket packet = decodeVmtiPacket(data + span.offset, span.size);
        if (packet.status == DecodeStatus::kOk) {
            result.sets.push_back(std::move(packet.set));
        } else {
            // The checksum holds but the items do not make a set: passed over as a whole.
            ++result.rejected;
            // The span's bytes count as other bytes too, since no set came of them.
            result.otherBytes += span.size;
        }
    }
    return result;
}

}  // namespace klv
}  // namespace qvar
