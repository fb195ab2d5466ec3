/*
 * Holds the table of item definitions for the UAS Datalink Local Set and answers two questions
 * from it: which definition belongs to a tag, and how much one count of an item's raw integer is
 * worth in the item's unit. The table is built once, on first use, and then shared read-only by
 * all callers. Lookup goes by position, so the row for a tag has to stand at index tag minus one.
 * The step is worked out from a row's format, range and byte length, so a slip in a row changes
 * results without any error being raised.
 */
#include <cmath>

#include "Imapb.h"
#include "qv_ar_engine/KlvItems.h"

namespace qvar {
namespace klv {
namespace {

using F = ItemFormat;
// Fifth column of the table. A kFixed row gives the item's one size in its length column; all
// linearly mapped rows, signed and unsigned, are of this kind.
constexpr bool kFixed = false;
// In a kVariable row the length is 0 where the row sets none, as for text, byte strings and nested
// sets. A received item may be longer or shorter than the table says, which is why uasItemStep
// takes a length of its own.
constexpr bool kVariable = true;

// Every item of the UAS Datalink Local Set. Lengths of variable items are the
// ones the encoder writes. Mapped ranges are the items' own; signed mapped
// items list their range as -maximum .. maximum.
const std::vector<ItemDefinition>& definitions() {
    // Columns are matched by position: tag, name, format, length in bytes, fixed or variable,
    // minimum, maximum, unit. Minimum and maximum are 0 in rows whose format has no mapped range.
    // A new row belongs at the end with the next tag; a gap, a duplicate or a row out of order
    // would give the tags after it the wrong definition. As a function-local static the vector is
    // built on the first call, even when that call comes from another static initialiser, and
    // simultaneous first calls wait until it is complete.
    static const std::vector<ItemDefinition> kDefinitions = {
    {1, "Checksum", F::kChecksum, 2, kFixed, 0, 0, ""},
    {2, "Precision Time Stamp", F::kTimestamp, 8, kFixed, 0, 0, "us"},
    {3, "Mission ID", F::kText, 0, kVariable, 0, 0, ""},
    {4, "Platform Tail Number", F::kText, 0, kVariable, 0, 0, ""},
    {5, "Platform Heading Angle", F::kUnsignedMapped, 2, kFixed, 0, 360, "deg"},
    {6, "Platform Pitch Angle", F::kSignedMapped, 2, kFixed, -20, 20, "deg"},
    {7, "Platform Roll Angle", F::kSignedMapped, 2, kFixed, -50, 50, "deg"},
    {8, "Platform True Airspeed", F::kUnsignedMapped, 1, kFixed, 0, 255, "m/s"},
    {9, "Platform Indicated Airspeed", F::kUnsignedMapped, 1, kFixed, 0, 255, "m/s"},
    {10, "Platform Designation", F::kText, 0, kVariable, 0, 0, ""},
    {11, "Image Source Sensor", F::kText, 0, kVariable, 0, 0, ""},
    {12, "Image Coordinate System", F::kText, 0, kVariable, 0, 0, ""},
    {13, "Sensor Latitude", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {14, "Sensor Longitude", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {15, "Sensor True Altitude", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {16, "Sensor Horizontal Field of View", F::kUnsignedMapped, 2, kFixed, 0, 180, "deg"},
    {17, "Sensor Vertical Field of View", F::kUnsignedMapped, 2, kFixed, 0, 180, "deg"},
    {18, "Sensor Relative Azimuth Angle", F::kUnsignedMapped, 4, kFixed, 0, 360, "deg"},
    {19, "Sensor Relative Elevation Angle", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {20, "Sensor Relative Roll Angle", F::kUnsignedMapped, 4, kFixed, 0, 360, "deg"},
    {21, "Slant Range", F::kUnsignedMapped, 4, kFixed, 0, 5000000, "m"},
    {22, "Target Width", F::kUnsignedMapped, 2, kFixed, 0, 10000, "m"},
    {23, "Frame Center Latitude", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {24, "Frame Center Longitude", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {25, "Frame Center Elevation", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {26, "Offset Corner Latitude Point 1", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {27, "Offset Corner Longitude Point 1", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {28, "Offset Corner Latitude Point 2", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {29, "Offset Corner Longitude Point 2", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {30, "Offset Corner Latitude Point 3", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {31, "Offset Corner Longitude Point 3", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {32, "Offset Corner Latitude Point 4", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {33, "Offset Corner Longitude Point 4", F::kSignedMapped, 2, kFixed, -0.075, 0.075, "deg"},
    {34, "Icing Detected", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {35, "Wind Direction", F::kUnsignedMapped, 2, kFixed, 0, 360, "deg"},
    {36, "Wind Speed", F::kUnsignedMapped, 1, kFixed, 0, 100, "m/s"},
    {37, "Static Pressure", F::kUnsignedMapped, 2, kFixed, 0, 5000, "mbar"},
    {38, "Density Altitude", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {39, "Outside Air Temperature", F::kSigned, 1, kFixed, 0, 0, "degC"},
    {40, "Target Location Latitude", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {41, "Target Location Longitude", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {42, "Target Location Elevation", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {43, "Target Track Gate Width", F::kUnsignedMapped, 1, kFixed, 0, 510, "px"},
    {44, "Target Track Gate Height", F::kUnsignedMapped, 1, kFixed, 0, 510, "px"},
    {45, "Target Error Estimate - CE90", F::kUnsignedMapped, 2, kFixed, 0, 4095, "m"},
    {46, "Target Error Estimate - LE90", F::kUnsignedMapped, 2, kFixed, 0, 4095, "m"},
    {47, "Generic Flag Data", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {48, "Security Local Set", F::kSecuritySet, 0, kVariable, 0, 0, ""},
    {49, "Differential Pressure", F::kUnsignedMapped, 2, kFixed, 0, 5000, "mbar"},
    {50, "Platform Angle of Attack", F::kSignedMapped, 2, kFixed, -20, 20, "deg"},
    {51, "Platform Vertical Speed", F::kSignedMapped, 2, kFixed, -180, 180, "m/s"},
    {52, "Platform Sideslip Angle", F::kSignedMapped, 2, kFixed, -20, 20, "deg"},
    {53, "Airfield Barometric Pressure", F::kUnsignedMapped, 2, kFixed, 0, 5000, "mbar"},
    {54, "Airfield Elevation", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {55, "Relative Humidity", F::kUnsignedMapped, 1, kFixed, 0, 100, "%"},
    {56, "Platform Ground Speed", F::kUnsignedMapped, 1, kFixed, 0, 255, "m/s"},
    {57, "Ground Range", F::kUnsignedMapped, 4, kFixed, 0, 5000000, "m"},
    {58, "Platform Fuel Remaining", F::kUnsignedMapped, 2, kFixed, 0, 10000, "kg"},
    {59, "Platform Call Sign", F::kText, 0, kVariable, 0, 0, ""},
    {60, "Weapon Load", F::kUnsigned, 2, kFixed, 0, 0, ""},
    {61, "Weapon Fired", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {62, "Laser PRF Code", F::kUnsigned, 2, kFixed, 0, 0, ""},
    {63, "Sensor Field of View Name", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {64, "Platform Magnetic Heading", F::kUnsignedMapped, 2, kFixed, 0, 360, "deg"},
    {65, "UAS Datalink LS Version Number", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {66, "Target Location Covariance Matrix (retired)", F::kBytes, 0, kVariable, 0, 0, ""},
    {67, "Alternate Platform Latitude", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {68, "Alternate Platform Longitude", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {69, "Alternate Platform Altitude", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {70, "Alternate Platform Name", F::kText, 0, kVariable, 0, 0, ""},
    {71, "Alternate Platform Heading", F::kUnsignedMapped, 2, kFixed, 0, 360, "deg"},
    {72, "Event Start Time - UTC", F::kTimestamp, 8, kFixed, 0, 0, "us"},
    {73, "RVT Local Set", F::kLocalSet, 0, kVariable, 0, 0, ""},
    {74, "VMTI Local Set", F::kVmtiSet, 0, kVariable, 0, 0, ""},
    {75, "Sensor Ellipsoid Height", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {76, "Alternate Platform Ellipsoid Height", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {77, "Operational Mode", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {78, "Frame Center Height Above Ellipsoid", F::kUnsignedMapped, 2, kFixed, -900, 19000, "m"},
    {79, "Sensor North Velocity", F::kSignedMapped, 2, kFixed, -327, 327, "m/s"},
    {80, "Sensor East Velocity", F::kSignedMapped, 2, kFixed, -327, 327, "m/s"},
    {81, "Image Horizon Pixel Pack", F::kBytes, 0, kVariable, 0, 0, ""},
    {82, "Corner Latitude Point 1 (Full)", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {83, "Corner Longitude Point 1 (Full)", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {84, "Corner Latitude Point 2 (Full)", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {85, "Corner Longitude Point 2 (Full)", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {86, "Corner Latitude Point 3 (Full)", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {87, "Corner Longitude Point 3 (Full)", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {88, "Corner Latitude Point 4 (Full)", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {89, "Corner Longitude Point 4 (Full)", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {90, "Platform Pitch Angle (Full)", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {91, "Platform Roll Angle (Full)", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {92, "Platform Angle of Attack (Full)", F::kSignedMapped, 4, kFixed, -90, 90, "deg"},
    {93, "Platform Sideslip Angle (Full)", F::kSignedMapped, 4, kFixed, -180, 180, "deg"},
    {94, "MIIS Core Identifier", F::kBytes, 0, kVariable, 0, 0, ""},
    {95, "SAR Motion Imagery Local Set", F::kLocalSet, 0, kVariable, 0, 0, ""},
    {96, "Target Width Extended", F::kImapb, 3, kVariable, 0, 1500000, "m"},
    {97, "Range Image Local Set", F::kLocalSet, 0, kVariable, 0, 0, ""},
    {98, "Geo-Registration Local Set", F::kLocalSet, 0, kVariable, 0, 0, ""},
    {99, "Composite Imaging Local Set", F::kLocalSet, 0, kVariable, 0, 0, ""},
    {100, "Segment Local Set", F::kUasItemSet, 0, kVariable, 0, 0, ""},
    {101, "Amend Local Set", F::kUasItemSet, 0, kVariable, 0, 0, ""},
    {102, "SDCC-FLP", F::kBytes, 0, kVariable, 0, 0, ""},
    {103, "Density Altitude Extended", F::kImapb, 3, kVariable, -900, 40000, "m"},
    {104, "Sensor Ellipsoid Height Extended", F::kImapb, 3, kVariable, -900, 40000, "m"},
    {105, "Alternate Platform Ellipsoid Height Extended", F::kImapb, 3, kVariable, -900, 40000, "m"},
    {106, "Stream Designator", F::kText, 0, kVariable, 0, 0, ""},
    {107, "Operational Base", F::kText, 0, kVariable, 0, 0, ""},
    {108, "Broadcast Source", F::kText, 0, kVariable, 0, 0, ""},
    {109, "Range To Recovery Location", F::kImapb, 3, kVariable, 0, 21000, "km"},
    {110, "Time Airborne", F::kUnsigned, 4, kVariable, 0, 0, "s"},
    {111, "Propulsion Unit Speed", F::kUnsigned, 4, kVariable, 0, 0, "rpm"},
    {112, "Platform Course Angle", F::kImapb, 3, kVariable, 0, 360, "deg"},
    {113, "Altitude Above Ground Level", F::kImapb, 3, kVariable, -900, 40000, "m"},
    {114, "Radar Altimeter", F::kImapb, 3, kVariable, -900, 40000, "m"},
    {115, "Control Command", F::kBytes, 0, kVariable, 0, 0, ""},
    {116, "Control Command Verification List", F::kBytes, 0, kVariable, 0, 0, ""},
    {117, "Sensor Azimuth Rate", F::kImapb, 3, kVariable, -1000, 1000, "deg/s"},
    {118, "Sensor Elevation Rate", F::kImapb, 3, kVariable, -1000, 1000, "deg/s"},
    {119, "Sensor Roll Rate", F::kImapb, 3, kVariable, -1000, 1000, "deg/s"},
    {120, "On-board MI Storage Percent Full", F::kImapb, 3, kVariable, 0, 100, "%"},
    {121, "Active Wavelength List", F::kBytes, 0, kVariable, 0, 0, ""},
    {122, "Country Codes", F::kBytes, 0, kVariable, 0, 0, ""},
    {123, "Number of NAVSATs in View", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {124, "Positioning Method Source", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {125, "Platform Status", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {126, "Sensor Control Mode", F::kUnsigned, 1, kFixed, 0, 0, ""},
    {127, "Sensor Frame Rate Pack", F::kFrameRatePack, 0, kVariable, 0, 0, "1/s"},
    {128, "Wavelengths List", F::kBytes, 0, kVariable, 0, 0, ""},
    {129, "Target ID", F::kText, 0, kVariable, 0, 0, ""},
    {130, "Airbase Locations", F::kBytes, 0, kVariable, 0, 0, ""},
    {131, "Take-off Time", F::kTimestamp, 8, kFixed, 0, 0, "us"},
    {132, "Transmission Frequency", F::kImapb, 3, kVariable, 1, 99999, "MHz"},
    {133, "On-board MI Storage Capacity", F::kUnsigned, 4, kVariable, 0, 0, "GB"},
    {134, "Zoom Percentage", F::kImapb, 2, kVariable, 0, 100, "%"},
    {135, "Communications Method", F::kText, 0, kVariable, 0, 0, ""},
    {136, "Leap Seconds", F::kSigned, 1, kVariable, 0, 0, "s"},
    {137, "Correction Offset", F::kSigned, 4, kVariable, 0, 0, "us"},
    {138, "Payload List", F::kBytes, 0, kVariable, 0, 0, ""},
    {139, "Active Payloads", F::kBytes, 0, kVariable, 0, 0, ""},
    {140, "Weapons Stores", F::kBytes, 0, kVariable, 0, 0, ""},
    {141, "Waypoint List", F::kBytes, 0, kVariable, 0, 0, ""},
    {142, "View Domain", F::kBytes, 0, kVariable, 0, 0, ""},
    {143, "Metadata Substream ID Pack", F::kBytes, 0, kVariable, 0, 0, ""},
    };
    // Nothing changes the vector once it is built, so this reference and pointers to single rows
    // stay valid until static objects are destroyed at exit.
    return kDefinitions;
}

}  // namespace

// Hands out the shared table itself, not a copy, in tag order for callers that want to walk
// through it.
const std::vector<ItemDefinition>& uasItemDefinitions() { return definitions(); }

// Finds a row by index instead of searching, so the cost is the same for each tag. The result
// points into the shared table: the caller does not own it and must not free it. A tag outside the
// table gives nullptr, which has to be tested for before use.
const ItemDefinition* findUasItemDefinition(std::uint32_t tag) {
    // The table holds tags 1 to 143 in order.
    const std::vector<ItemDefinition>& table = definitions();
    // Zero is refused first, because tag - 1 on an unsigned zero would wrap round to a huge index.
    // With 143 rows, tag 143 passes and tag 144 gives nullptr.
    if (tag == 0 || tag > table.size()) return nullptr;
    // Tags start at 1 and indexes at 0: tag 13 reads index 12, the Sensor Latitude row.
    return &table[tag - 1];
}

// Gives the change in value, in the item's unit, when its raw integer goes up by one. Pass the
// byte length of a received item, or 0 to use the length in the definition.
double uasItemStep(const ItemDefinition& definition, std::size_t length) {
    // Zoom Percentage with length 0 is taken at the table's 2 bytes; with length 3 the same range
    // is spread over 3 bytes. Mapped rows all have a length above 0. A mapped definition with 0 in
    // both places would make the divisor of the unsigned case zero.
    const std::size_t bytes = length != 0 ? length : definition.length;
    // Formats fall into three groups: mapped ones, whose step follows from range and length; plain
    // integers, which count whole units; and the rest, which have no step.
    switch (definition.format) {
        case ItemFormat::kUnsignedMapped:
            // An integer of n bytes runs from 0 to 2^(8n) - 1 across the whole range, so there is
            // one step fewer than there are integers. Platform Heading Angle gives 360 / 65535,
            // about 0.0055 deg. Sensor True Altitude spans 19000 - (-900) = 19900 m, so its step
            // is about 0.304 m. Taking the power with ldexp, as a double, avoids an integer shift
            // by the full width at 8 bytes.
            return (definition.maximum - definition.minimum) / (std::ldexp(1.0, static_cast<int>(8 * bytes)) - 1.0);
        case ItemFormat::kSignedMapped:
            // Zero maps to zero, with 2^(8n - 1) - 1 steps on either side, so the maximum alone is
            // enough. This holds only while the minimum is the negated maximum. Platform Pitch
            // Angle gives 20 / 32767, about 0.00061 deg. The lowest integer, -32768 at 2 bytes,
            // has no place on that scale.
            return definition.maximum / (std::ldexp(1.0, static_cast<int>(8 * bytes - 1)) - 1.0);
        case ItemFormat::kImapb:
            // The mapping itself is asked for its step, so the value agrees with the class that
            // does the coding. A temporary mapping is made on each call, which matters if steps
            // are needed in a tight loop.
            return coding::Imapb(definition.minimum, definition.maximum, bytes).step();
        case ItemFormat::kUnsigned:
        case ItemFormat::kSigned:
        case ItemFormat::kTimestamp:
        case ItemFormat::kChecksum:
            // Here the integer is the value, so one count is one unit whatever the length: 1 us
            // for a time stamp, 1 degC for Outside Air Temperature.
            return 1.0;
        default:
            // Text, byte strings, nested sets and the frame rate pack are not one number on a
            // scale. 0.0 stands for no step, so a caller must check for it before dividing by the
            // result.
            return 0.0;
    }
}

}  // namespace klv
}  // namespace qvar
