/*
 * Gives Python the VMTI targets and sets, the functions that decode, encode and scan them, and the
 * placing of targets in a video frame. Targets and sets are bound C++ values whose setters check
 * what Python assigns, while decoding results and placed targets are returned as named tuples.
 * bindVmti creates the tuple types first and keeps them in globals that the helpers and lambdas
 * call, so it has to run before any of them. The decoders take their input through KlvBytes, work
 * on C++ data inside a GilRelease scope and build Python objects after it. Video sizes pass
 * through videoSize before a box or centroid is computed.
 */
#include "VmtiBinding.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "EngineSupport.h"
#include "KlvFields.h"
#include "ResultTypes.h"
#include "qv_ar_engine/KlvVmti.h"

namespace qvpy {
namespace {

namespace klv = qvar::klv;

// The ranges the set's mappings hold: offsets from the frame centre (degrees)
// and heights above the ellipsoid (metres).
constexpr double kOffsetRange = 19.2;
// Shared by the height member and the location setter, so both pass the same limits: -900 and
// 19000 are allowed, -901 is not.
constexpr double kMinimumHeight = -900;
constexpr double kMaximumHeight = 19000;

// The named tuples of this part of the module, created at import and kept
// for the whole process.
PyObject* gVmtiLocation = nullptr;
// These pointers are null until bindVmti has run. They are used through py::handle, which neither
// takes nor drops a reference, and as raw pointers they leave no static destructor to touch Python
// objects after the interpreter has ended.
PyObject* gPixelBox = nullptr;
PyObject* gPixelPosition = nullptr;
PyObject* gVideoTarget = nullptr;
PyObject* gDecodedVmtiPacket = nullptr;
PyObject* gVmtiScan = nullptr;
// Called with a status number to get the matching Python value, for decode_vmti_packet.
PyObject* gDecodeStatus = nullptr;  // the module's DecodeStatus

// The arguments are positional and follow the field names given to addNamedTuple. The location
// setter reads the same order, so a tuple obtained from one target can be assigned to another.
py::object locationTuple(const klv::VmtiLocation& location) {
    return py::handle(gVmtiLocation)(location.latitude, location.longitude, location.heightAboveEllipsoid);
}

// Left, top, right, bottom, in the order of the PixelBox field names; a change to one order needs
// the same change to the other.
py::object boxTuple(const klv::PixelBox& box) {
    return py::handle(gPixelBox)(box.left, box.top, box.right, box.bottom);
}

// A video's width or height: a positive finite number of pixels.
double videoSize(double size, const char* name) {
    // Refuses zero, negative sizes, infinities and NaN with ValueError. The size is returned so
    // that the check can stand inside an argument list, as in targetBox.
    if (!(std::isfinite(size) && size > 0)) {
        throw py::value_error(std::string(name) + " must be a positive number of pixels, not " +
                              std::to_string(size));
    }
    return size;
}

// An absent box becomes None, while a bad video size raises. When width and height are both bad,
// either may be the one named, because C++ does not fix the order in which the two arguments are
// evaluated.
py::object targetBox(const klv::VmtiTarget& target, const klv::VmtiSet& set, double width, double height) {
    const std::optional<klv::PixelBox> box =
        klv::vmtiTargetBox(target, set, videoSize(width, "video_width"), videoSize(height, "video_height"));
    // Both branches are spelled as py::object because the conditional operator needs one common
    // type for a tuple and None.
    return box ? boxTuple(*box) : py::object(py::none());
}

py::object targetCentroid(const klv::VmtiTarget& target, const klv::VmtiSet& set, double width, double height) {
    double x = 0;
    double y = 0;
    // x and y are output parameters and are used only when the call returns true. On false their
    // zeros are dropped and None is returned, so a missing centroid cannot be taken for the corner
    // (0, 0).
    if (!klv::vmtiTargetCentroid(target, set, videoSize(width, "video_width"), videoSize(height, "video_height"),
                                 x, y)) {
        return py::none();
    }
    return py::make_tuple(x, y);
}

// Tests presence, not value: a confidence of 0 percent gives 0, and only an absent item gives
// None.
py::object optionalInteger(const std::optional<std::uint8_t>& value) {
    return value ? py::object(py::int_(*value)) : py::object(py::none());
}

// Builds a T from Python keywords. A default T is wrapped as a Python object, assignKeywords works
// on that object, and the finished value is copied out. T must be registered with pybind11 before
// a call, or the first cast fails.
template <typename T>
T byKeywords(const py::kwargs& keywords) {
    py::object self = py::cast(T{});
    assignKeywords(self, keywords);
    return self.cast<T>();
}

}  // namespace

// Creates the named tuples, then the two classes, then the functions. The field strings below are
// a contract with the calls that fill the tuples by position, so a field added or moved here must
// be added or moved there too.
void bindVmti(py::module_& module) {
    // DecodeStatus must already be on the module; a missing attribute raises here and fails the
    // import. release() hands over the reference without dropping it, which keeps the object alive
    // for the process.
    gDecodeStatus = py::object(module.attr("DecodeStatus")).release().ptr();
    gVmtiLocation =
        addNamedTuple(module, "VmtiLocation", "latitude longitude height_above_ellipsoid",
                      "A position the platform reports for a target: latitude and longitude in degrees "
                      "(WGS 84), height in metres above the ellipsoid.")
            .ptr();
    gPixelBox =
        addNamedTuple(module, "PixelBox", "left top right bottom",
                      "A rectangle in a video frame's pixel coordinates: x to the right, y down, (0, 0) the "
                      "top-left corner of the top-left pixel, so that the pixel of 1-based row r and column "
                      "c covers [c - 1, c) x [r - 1, r).")
            .ptr();
    gPixelPosition =
        addNamedTuple(module, "PixelPosition", "row column", "A pixel of a frame, row and column 1-based.").ptr();
    gVideoTarget =
        addNamedTuple(module, "VideoTarget", "id box centroid confidence priority location",
                      "One detected target placed in a video frame: id, the target id; box, a PixelBox "
                      "or None; centroid, (x, y) in the same pixel coordinates (the centre of the "
                      "centroid's pixel) or None; confidence, percent, or None; priority, 1 (highest) to "
                      "255, or None; location, the VmtiLocation the platform reports, or None.")
            .ptr();
    gDecodedVmtiPacket =
        addNamedTuple(module, "DecodedVmtiPacket", "status set size",
                      "One VMTI packet's decoding: status, a DecodeStatus (BAD_ITEM when the items "
                      "do not make a set); set, a VmtiSet when status is OK, else None; size, the "
                      "packet's bytes when OK, else 0.")
            .ptr();
    gVmtiScan = addNamedTuple(module, "VmtiScan", "sets rejected other_bytes",
                              "The VMTI packets found in a buffer: sets, the decoded VmtiSets in buffer order; "
                              "rejected, the packets that began with VMTI_KEY but were refused; other_bytes, the "
                              "bytes outside any decoded packet.")
                    .ptr();

    py::class_<klv::VmtiTarget> target(
        module, "VmtiTarget",
        "One detected target of a VMTI set (a VTarget pack). A member is None when "
        "its item was absent. Pixel numbers are 1-based: column + (row - 1) * frame "
        "width. Keyword arguments set members: VmtiTarget(id=3, centroid=1925).");
    // A call without keywords gives a target whose members keep the defaults of the C++ struct.
    target.def(py::init(&byKeywords<klv::VmtiTarget>));
    // Unlike the optional members, the id is a plain integer in the struct, so there is no absent
    // state to report as None and the setter has its own conversion.
    target.def_property(
        "id", [](const klv::VmtiTarget& self) { return self.id; },
        [](klv::VmtiTarget& self, const py::object& value) {
            self.id = integerInRange<std::uint64_t>(value, "id");
        },
        "the target id, 0 .. 2**64 - 1");
    optionalField(target, "centroid", &klv::VmtiTarget::centroid, "tag 1, pixel number of the target's centroid");
    optionalField(target, "boundary_top_left", &klv::VmtiTarget::boundaryTopLeft,
                  "tag 2, pixel number of the box's top-left pixel");
    optionalField(target, "boundary_bottom_right", &klv::VmtiTarget::boundaryBottomRight,
                  "tag 3, pixel number of the box's bottom-right pixel");
    // The lower limit is 1 because the scale starts there, while percentages such as confidence
    // may be 0.
    rangedField(target, "priority", &klv::VmtiTarget::priority, 1, 255, "tag 4, 1 (highest) to 255");
    rangedField(target, "confidence", &klv::VmtiTarget::confidence, 0, 100, "tag 5, percent, 0 to 100");
    optionalField(target, "history", &klv::VmtiTarget::history, "tag 6, frames the target has been tracked");
    rangedField(target, "percentage_of_pixels", &klv::VmtiTarget::percentageOfPixels, 0, 100,
                "tag 7, percent of the box's pixels on the target");
    optionalField(target, "color", &klv::VmtiTarget::color, "tag 8, 0xRRGGBB");
    optionalField(target, "intensity", &klv::VmtiTarget::intensity, "tag 9");
    // Signed degrees relative to the frame centre, not a position: the absolute position is the
    // separate location member. The four box corner offsets below use the same limits.
    rangedField(target, "location_latitude_offset", &klv::VmtiTarget::locationLatitudeOffset, -kOffsetRange,
                kOffsetRange, "tag 10, degrees from the frame centre, -19.2..19.2");
    rangedField(target, "location_longitude_offset", &klv::VmtiTarget::locationLongitudeOffset, -kOffsetRange,
                kOffsetRange, "tag 11, degrees from the frame centre, -19.2..19.2");
    rangedField(target, "height", &klv::VmtiTarget::height, kMinimumHeight, kMaximumHeight,
                "tag 12, metres above the ellipsoid, -900..19000");
    rangedField(target, "box_top_left_latitude_offset", &klv::VmtiTarget::boxTopLeftLatitudeOffset, -kOffsetRange,
                kOffsetRange, "tag 13, degrees, -19.2..19.2");
    rangedField(target, "box_top_left_longitude_offset", &klv::VmtiTarget::boxTopLeftLongitudeOffset,
                -kOffsetRange, kOffsetRange, "tag 14, degrees, -19.2..19.2");
    rangedField(target, "box_bottom_right_latitude_offset", &klv::VmtiTarget::boxBottomRightLatitudeOffset,
                -kOffsetRange, kOffsetRange, "tag 15, degrees, -19.2..19.2");
    rangedField(target, "box_bottom_right_longitude_offset", &klv::VmtiTarget::boxBottomRightLongitudeOffset,
                -kOffsetRange, kOffsetRange, "tag 16, degrees, -19.2..19.2");
    target.def_property(
        "location",
        [](const klv::VmtiTarget& self) {
            return self.location ? locationTuple(*self.location) : py::object(py::none());
        },
        [](klv::VmtiTarget& self, const py::object& value) {
            // Assigning None removes the location, which then reads back as None.
            if (value.is_none()) {
                self.location.reset();
                return;
            }
            // Takes a VmtiLocation or any other iterable of three values, such as a list. A value
            // that cannot be iterated raises TypeError here, and a wrong count raises ValueError
            // below.
            const py::tuple parts = py::tuple(value);
            if (parts.size() != 3) {
                throw py::value_error("location must be (latitude, longitude, height_above_ellipsoid)");
            }
            // The values go into a local first, and self.location is assigned only after all three
            // checks. A failed assignment such as (91, 0, 0) therefore leaves the earlier location
            // in place.
            const klv::VmtiLocation location{realNumber(parts[0], "latitude"), realNumber(parts[1], "longitude"),
                                             realNumber(parts[2], "height_above_ellipsoid")};
            requireInRange(location.latitude, -90, 90, "latitude");
            requireInRange(location.longitude, -180, 180, "longitude");
            requireInRange(location.heightAboveEllipsoid, kMinimumHeight, kMaximumHeight,
                           "height_above_ellipsoid");
            self.location = location;
        },
        "tag 17, the target location pack: a VmtiLocation, or None");
    optionalField(target, "centroid_row", &klv::VmtiTarget::centroidRow, "tag 19, the centroid's row, 1-based");
    optionalField(target, "centroid_column", &klv::VmtiTarget::centroidColumn,
                  "tag 20, the centroid's column, 1-based");
    rawItemsField(target, "other_items", &klv::VmtiTarget::otherItems,
                  "items not decoded here, as RawItem(tag, value), as they stood");
    // A short form for reading, not a full copy: it shows the id and, when present, the centroid,
    // the two box corners and the confidence. Other members are left out, so equal texts do not
    // mean equal targets.
    target.def("__repr__", [](const klv::VmtiTarget& self) {
        std::string text = "VmtiTarget(id=" + std::to_string(self.id);
        if (self.centroid)
            text += ", centroid=" + std::to_string(*self.centroid);
        if (self.boundaryTopLeft)
            text += ", boundary_top_left=" + std::to_string(*self.boundaryTopLeft);
        if (self.boundaryBottomRight)
            text += ", boundary_bottom_right=" + std::to_string(*self.boundaryBottomRight);
        if (self.confidence)
            text += ", confidence=" + std::to_string(*self.confidence);
        return text + ")";
    });

    py::class_<klv::VmtiSet> set(module, "VmtiSet",
                                 "One VMTI local set: the frame size the detections refer to and its targets. A "
                                 "member is None when its item was absent. Keyword arguments set members: "
                                 "VmtiSet(frame_width=1920, frame_height=1080, targets=[...]). targets is a copy: "
                                 "assign a new list to change it.");
    // Keywords are handled as for VmtiTarget, so a targets keyword takes a list of VmtiTarget
    // objects.
    set.def(py::init(&byKeywords<klv::VmtiSet>));
    optionalField(set, "timestamp", &klv::VmtiSet::timestamp, "tag 2, microseconds since 1970 (UTC)");
    optionalField(set, "system_name", &klv::VmtiSet::systemName, "tag 3, the detecting system's name");
    optionalField(set, "version", &klv::VmtiSet::version, "tag 4, the set's version number");
    optionalField(set, "total_targets", &klv::VmtiSet::totalTargets, "tag 5, targets detected in the frame");
    optionalField(set, "reported_targets", &klv::VmtiSet::reportedTargets, "tag 6, targets in this set");
    optionalField(set, "frame_number", &klv::VmtiSet::frameNumber, "tag 7");
    optionalField(set, "frame_width", &klv::VmtiSet::frameWidth, "tag 8, pixels");
    optionalField(set, "frame_height", &klv::VmtiSet::frameHeight, "tag 9, pixels");
    optionalField(set, "source_sensor", &klv::VmtiSet::sourceSensor, "tag 10");
    rangedField(set, "horizontal_field_of_view", &klv::VmtiSet::horizontalFieldOfView, 0, 180,
                "tag 11, degrees, 0..180");
    rangedField(set, "vertical_field_of_view", &klv::VmtiSet::verticalFieldOfView, 0, 180,
                "tag 12, degrees, 0..180");
    bytesField(set, "miis_id", &klv::VmtiSet::miisId, "tag 13, as it stood (empty when absent)");
    // The getter returns the vector by value, and pybind11 turns it into a new Python list of
    // copied targets. Both set.targets.append(t) and set.targets[0].id = 5 therefore change only
    // the copy; the list has to be assigned back.
    set.def_property(
        "targets", [](const klv::VmtiSet& self) { return self.targets; },
        [](klv::VmtiSet& self, const py::iterable& targets) {
            // Collected apart from self.targets and moved in at the end. If the iterable raises or
            // holds a wrong object halfway, the set keeps its old targets.
            std::vector<klv::VmtiTarget> list;
            for (const py::handle& item : targets) {
                // Checked before the cast so that a wrong item, None included, gives a TypeError
                // that says what is expected.
                if (!py::isinstance<klv::VmtiTarget>(item))
                    throw py::type_error("targets must be VmtiTarget objects");
                // Stores a copy, so later changes to the Python target do not reach the set.
                list.push_back(item.cast<klv::VmtiTarget>());
            }
            self.targets = std::move(list);
        },
        "tag 101, the VTarget series in order: a list of VmtiTarget (a copy)");
    rawItemsField(set, "other_items", &klv::VmtiSet::otherItems,
                  "other items (algorithm and ontology series, ...) as RawItem(tag, value)");
    set.def(
        "targets_in_video",
        [](const klv::VmtiSet& self, double width, double height) {
            // Checked before the loop, since targetBox and targetCentroid check only when there is
            // a target. Without these lines a set with no targets would accept a width of 0. They
            // also settle that a bad width is reported before a bad height.
            videoSize(width, "video_width");
            videoSize(height, "video_height");
            py::list targets;
            // A target that cannot be placed still gets its entry, with None for box or centroid.
            // The result thus has one entry per target in the set's order and can be matched with
            // set.targets by index.
            for (const klv::VmtiTarget& each : self.targets) {
                // The arguments follow the VideoTarget field names by position. Confidence comes
                // before priority here, the reverse of their tag order, and both are integers, so
                // a swap would go unnoticed.
                targets.append(py::handle(gVideoTarget)(
                    each.id, targetBox(each, self, width, height), targetCentroid(each, self, width, height),
                    optionalInteger(each.confidence), optionalInteger(each.priority),
                    each.location ? locationTuple(*each.location) : py::object(py::none())));
            }
            return targets;
        },
        py::arg("video_width"), py::arg("video_height"),
        "Every target as a VideoTarget, its box and centroid in the pixels of a video frame of video_width x "
        "video_height (scaled from the set's frame size when it differs). ValueError for a size that is not a "
        "positive number.");
    set.def("__repr__", [](const klv::VmtiSet& self) {
        std::string text = "VmtiSet(";
        // The frame size is shown only when both numbers are present. An empty set without them
        // prints VmtiSet(targets=0).
        if (self.frameWidth && self.frameHeight) {
            text += "frame_width=" + std::to_string(*self.frameWidth) +
                    ", frame_height=" + std::to_string(*self.frameHeight) + ", ";
        }
        return text + "targets=" + std::to_string(self.targets.size()) + ")";
    });

    module.attr("VMTI_KEY") = toBytes(std::vector<std::uint8_t>(klv::kVmtiKey.begin(), klv::kVmtiKey.end()));

    module.def(
        "pixel_of_number",
        [](std::uint64_t pixelNumber, std::uint64_t frameWidth) {
            // Both checks come before pixelOfNumber because its optional result is dereferenced
            // without a test. With a width of 1920, pixel number 1925 is row 2, column 5, as 1925
            // = 5 + 1 * 1920.
            if (pixelNumber == 0)
                throw py::value_error("pixel numbers start at 1");
            if (frameWidth == 0)
                throw py::value_error("frame_width must be at least 1");
            const klv::PixelPosition pixel = *klv::pixelOfNumber(pixelNumber, frameWidth);
            return py::handle(gPixelPosition)(pixel.row, pixel.column);
        },
        py::arg("pixel_number"), py::arg("frame_width"),
        "The PixelPosition(row, column), 1-based, of a pixel number in a frame frame_width pixels wide. "
        "ValueError "
        "for pixel number 0 or width 0.");
    module.def(
        "pixel_number_of",
        [](std::uint64_t row, std::uint64_t column, std::uint64_t frameWidth) {
            if (row == 0 || column == 0)
                throw py::value_error("rows and columns start at 1");
            // A column beyond the width would name a pixel of a later row: at width 1920, row 1
            // column 1925 would give 1925, the number of row 2 column 5. This also refuses a width
            // of 0, as the column is at least 1 by now.
            if (column > frameWidth)
                throw py::value_error("column lies beyond frame_width");
            return klv::pixelNumberOf({row, column}, frameWidth);
        },
        py::arg("row"), py::arg("column"), py::arg("frame_width"),
        "The pixel number of a 1-based row and column: column + (row - 1) * frame_width. ValueError for row or "
        "column 0 or a column beyond the width.");
    module.def(
        "vmti_target_box", &targetBox, py::arg("target"), py::arg("set"), py::arg("video_width"),
        py::arg("video_height"),
        "A target's bounding box (both corner pixels included) as a PixelBox in the pixels of a video frame "
        "of video_width x video_height, scaled from the set's frame size when it differs; None when the box "
        "or the set's frame size is missing or the box lies outside the set's frame. ValueError for a video "
        "size that is not a positive number.");
    module.def("vmti_target_centroid", &targetCentroid, py::arg("target"), py::arg("set"), py::arg("video_width"),
               py::arg("video_height"),
               "A target's centroid (tag 1, or else rows and columns) as (x, y), the centre of its pixel in the "
               "video frame's pixel coordinates, scaled as vmti_target_box does; None when it cannot be placed.");
    module.def(
        "decode_vmti_set",
        [](const py::object& data) -> py::object {
            // Made before the GilRelease scope because it takes a Python object, and kept in the
            // outer scope so that the bytes stay available for the whole decoding.
            KlvBytes bytes(data);
            std::optional<klv::VmtiSet> decoded;
            {
                // The inner braces end this object's life before the result is converted. No
                // Python object may be created or touched within them, which is why decoded is
                // declared outside.
                GilRelease release;
                decoded = klv::decodeVmtiSet(bytes.data(), bytes.size());
            }
            // Unusable data is reported as None, not as an exception, so callers have to test the
            // result before using it.
            return decoded ? py::cast(std::move(*decoded)) : py::object(py::none());
        },
        py::call_guard<ModuleCall>(), py::arg("data"),
        "Decodes a VMTI set's items (the value of a UAS Datalink item 74, without key or length) into a VmtiSet; "
        "None when an item runs past the data, a target pack is malformed or an item of a fixed size has "
        "another.");
    module.def(
        "encode_vmti_set", [](const klv::VmtiSet& set) { return toBytes(klv::encodeVmtiSet(set)); },
        py::arg("set"), "Encodes a set as the value of a UAS Datalink item 74 (no key, no checksum).");
    // Reports failure through the status, not by raising. The set is moved into the Python object,
    // so a large target list is not copied.
    module.def(
        "decode_vmti_packet",
        [](const py::object& data) {
            KlvBytes bytes(data);
            klv::DecodedVmtiPacket packet;
            {
                GilRelease release;
                packet = klv::decodeVmtiPacket(bytes.data(), bytes.size());
            }
            // Set and size are passed on only for kOk. A caller that steps through a buffer by
            // size must test the status first, since a refused packet gives 0 and the position
            // would not advance.
            const bool ok = packet.status == klv::DecodeStatus::kOk;
            // The status crosses over as its integer, so the Python DecodeStatus and
            // klv::DecodeStatus must keep the same numbers.
            return py::handle(gDecodedVmtiPacket)(py::handle(gDecodeStatus)(static_cast<int>(packet.status)),
                                                  ok ? py::cast(std::move(packet.set)) : py::object(py::none()),
                                                  ok ? packet.size : 0);
        },
        py::call_guard<ModuleCall>(), py::arg("data"),
        "Decodes the VMTI packet of its own (VMTI_KEY, length, items, checksum item last) at the start of data "
        "(bytes-like) and returns a DecodedVmtiPacket(status, set, size).");
    module.def(
        "encode_vmti_packet", [](const klv::VmtiSet& set) { return toBytes(klv::encodeVmtiPacket(set)); },
        py::arg("set"), "Encodes a set as a packet of its own: VMTI_KEY, length, items and checksum.");
    module.def(
        "scan_vmti_packets",
        [](const py::object& data) {
            KlvBytes bytes(data);
            klv::VmtiScan scan;
            {
                GilRelease release;
                scan = klv::scanVmtiPackets(bytes.data(), bytes.size());
            }
            // The vector of sets becomes a Python list, empty when no packet was decoded. Refused
            // packets do not raise: they show up only in the rejected count, which a caller has to
            // look at to notice damaged data.
            return py::handle(gVmtiScan)(py::cast(std::move(scan.sets)), scan.rejected, scan.otherBytes);
        },
        py::call_guard<ModuleCall>(), py::arg("data"),
        "Every VMTI packet in data (bytes-like: the KLV data of a VMTI stream), in order: a VmtiScan(sets, "
        "rejected, other_bytes).");
}

}  // namespace qvpy
