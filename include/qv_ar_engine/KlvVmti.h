#pragma once

// The video's own moving-target detections: the VMTI local set, carried in a
// UAS Datalink packet (tag 74, without key or checksum) or as packets of its
// own (kVmtiKey, a BER length, the items and a checksum item last, the same
// 16-bit sum as the UAS Datalink set's). The set gives the frame size the
// detections refer to and a series of targets, each with an id and its
// centroid and bounding box as pixel numbers, 1-based:
// pixel number = column + (row - 1) * frame width.
//
// The functions hold no state and may be called from any thread; they never
// read past the bytes they are given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Klv.h"

namespace qvar {
namespace klv {

/// The Universal Label key of a VMTI local set packet of its own.
inline constexpr std::array<std::uint8_t, 16> kVmtiKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01,
                                                          0x0E, 0x01, 0x03, 0x03, 0x06, 0x00, 0x00, 0x00};

/// A position the platform reports for a target: degrees (WGS 84) and metres
/// above the ellipsoid.
struct VmtiLocation {
    double latitude = 0;
    double longitude = 0;
    double heightAboveEllipsoid = 0;
};

/// One detected target (a VTarget pack). Members are empty when their item
/// was absent.
struct VmtiTarget {
    std::uint64_t id = 0;                                 ///< the target id (a BER-OID in the pack)
    std::optional<std::uint64_t> centroid;                ///< tag 1, pixel number
    std::optional<std::uint64_t> boundaryTopLeft;         ///< tag 2, pixel number
    std::optional<std::uint64_t> boundaryBottomRight;     ///< tag 3, pixel number
    std::optional<std::uint8_t> priority;                 ///< tag 4, 1 (highest) to 255
    std::optional<std::uint8_t> confidence;               ///< tag 5, percent, 0 to 100
    std::optional<std::uint16_t> history;                 ///< tag 6, frames the target has been tracked
    std::optional<std::uint8_t> percentageOfPixels;       ///< tag 7, percent of the box's pixels on the target
    std::optional<std::uint32_t> color;                   ///< tag 8, 0xRRGGBB
    std::optional<std::uint32_t> intensity;               ///< tag 9
    std::optional<double> locationLatitudeOffset;         ///< tag 10, degrees from the frame centre, +-19.2
    std::optional<double> locationLongitudeOffset;        ///< tag 11, degrees from the frame centre, +-19.2
    std::optional<double> height;                         ///< tag 12, metres above the ellipsoid, -900..19000
    std::optional<double> boxTopLeftLatitudeOffset;       ///< tag 13, degrees, +-19.2
    std::optional<double> boxTopLeftLongitudeOffset;      ///< tag 14
    std::optional<double> boxBottomRightLatitudeOffset;   ///< tag 15
    std::optional<double> boxBottomRightLongitudeOffset;  ///< tag 16
    std::optional<VmtiLocation> location;                 ///< tag 17, the target location pack
    std::optional<std::uint64_t> centroidRow;             ///< tag 19, 1-based
    std::optional<std::uint64_t> centroidColumn;          ///< tag 20, 1-based
    std::vector<RawItem> otherItems;                      ///< items not decoded here, as they stood
};

/// One VMTI local set. Members are empty when their item was absent.
struct VmtiSet {
    std::optional<std::uint64_t> timestamp;       ///< tag 2, microseconds since 1970 (UTC)
    std::optional<std::string> systemName;        ///< tag 3
    std::optional<std::uint16_t> version;         ///< tag 4
    std::optional<std::uint64_t> totalTargets;    ///< tag 5, targets detected in the frame
    std::optional<std::uint64_t> reportedTargets; ///< tag 6, targets in this set
    std::optional<std::uint64_t> frameNumber;     ///< tag 7
    std::optional<std::uint64_t> frameWidth;      ///< tag 8, pixels
    std::optional<std::uint64_t> frameHeight;     ///< tag 9, pixels
    std::optional<std::string> sourceSensor;      ///< tag 10
    std::optional<double> horizontalFieldOfView;  ///< tag 11, degrees, 0..180
    std::optional<double> verticalFieldOfView;    ///< tag 12, degrees, 0..180
    std::vector<std::uint8_t> miisId;             ///< tag 13, as it stood
    std::vector<VmtiTarget> targets;              ///< tag 101, the VTarget series, in order
    std::vector<RawItem> otherItems;              ///< other items (algorithm and ontology series, ...)
};

/// A pixel of a frame, 1-based.
struct PixelPosition {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
};

/// The row and column of a pixel number in a frame width pixels wide;
/// nothing for pixel number 0 or width 0.
QVAR_EXPORT std::optional<PixelPosition> pixelOfNumber(std::uint64_t pixelNumber, std::uint64_t frameWidth);

/// The pixel number of a 1-based row and column: column + (row - 1) * width.
QVAR_EXPORT std::uint64_t pixelNumberOf(PixelPosition pixel, std::uint64_t frameWidth);

/// A rectangle in a video frame's pixel coordinates: x to the right, y down,
/// (0, 0) the top-left corner of the top-left pixel, so that a pixel covers
/// [column - 1, column) x [row - 1, row).
struct PixelBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

/// A target's bounding box (tags 2 and 3, both pixels included) in the pixel
/// coordinates of a video frame of videoWidth x videoHeight, scaled from the
/// VMTI frame size (tags 8 and 9) when it differs; nothing when the box, the
/// frame size or a video size is missing or zero, or the box lies outside
/// the VMTI frame.
QVAR_EXPORT std::optional<PixelBox> vmtiTargetBox(const VmtiTarget& target, const VmtiSet& set, double videoWidth,
                                                  double videoHeight);

/// A target's centroid (tag 1, or else tags 19 and 20) as the centre of its
/// pixel in the video frame's pixel coordinates, scaled as vmtiTargetBox does.
/// Returns false when it cannot be placed.
QVAR_EXPORT bool vmtiTargetCentroid(const VmtiTarget& target, const VmtiSet& set, double videoWidth,
                                    double videoHeight, double& x, double& y);

/// Decodes a VMTI local set's items (the value of a tag-74 item, or a packet's
/// body); a checksum item among them is not checked. Nothing when an item's
/// header or length runs past the bytes, a target pack is malformed, or an
/// item of a fixed size has another.
QVAR_EXPORT std::optional<VmtiSet> decodeVmtiSet(const std::uint8_t* value, std::size_t size);

/// Encodes a set as the value of a tag-74 item (no checksum): items in tag
/// order, numbers in the fewest bytes that hold them, other items last.
QVAR_EXPORT std::vector<std::uint8_t> encodeVmtiSet(const VmtiSet& set);

/// The result of decoding one VMTI packet of its own.
struct DecodedVmtiPacket {
    DecodeStatus status = DecodeStatus::kTruncated;  ///< kBadItem when the items do not make a set
    VmtiSet set;                                     ///< meaningful when status is kOk
    std::size_t size = 0;                            ///< bytes of the whole packet when status is kOk
};

/// Decodes the VMTI packet that starts at data[0] (kVmtiKey, BER length,
/// items, checksum item last); never reads data[size] or beyond.
QVAR_EXPORT DecodedVmtiPacket decodeVmtiPacket(const std::uint8_t* data, std::size_t size);

/// Encodes a set as a packet of its own, with key and checksum.
QVAR_EXPORT std::vector<std::uint8_t> encodeVmtiPacket(const VmtiSet& set);

/// The VMTI packets found in a buffer (a KLV data packet of a VMTI stream),
/// scanned as scanUasDatalinkSets scans, in linear time. A packet whose
/// checksum holds but whose items do not make a set is counted as refused
/// and passed over as a whole.
struct VmtiScan {
    std::vector<VmtiSet> sets;
    std::size_t rejected = 0;    ///< packets that began with the key but were refused
    std::size_t otherBytes = 0;  ///< bytes outside any decoded packet
};
QVAR_EXPORT VmtiScan scanVmtiPackets(const std::uint8_t* data, std::size_t size);

}  // namespace klv
}  // namespace qvar
