/*
 * Gives Python the library's KLV decoding, scanning, encoding and conversion to telemetry records.
 * bindKlv runs at import: it creates the enums and named tuples, keeps pointers to them for later
 * calls, and registers the decoded set as a class with writable members. Raw input passes through
 * ByteView, which pins the caller's buffer so that decoding and scanning can read it in place with
 * the GIL released. A decoded set can then go to the encoder or to either telemetry conversion, as
 * can one filled in by Python code.
 */
#include "KlvBinding.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "EngineSupport.h"
#include "ResultTypes.h"
#include "qv_ar_engine/Klv.h"

namespace qvpy {
namespace {

namespace klv = qvar::klv;

// A contiguous byte view of any object with the buffer protocol (bytes,
// bytearray, memoryview, a uint8 NumPy array), kept alive with its buffer.
class ByteView {
public:
    // Needs the GIL. An object without the buffer protocol, such as a str, or a buffer with gaps,
    // such as a stepped array slice, makes PyObject_GetBuffer fail with a Python error already
    // set, and error_already_set carries that error on.
    explicit ByteView(const py::object& data) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
            throw py::error_already_set();
        }
        // Only the item width is tested, not the format. A float64 array of 4 values has itemsize
        // 8 and len 32 and is refused; an empty one has len 0 and passes, as there is nothing to
        // misread.
        if (view_.itemsize != 1 && view_.len > 0) {
            // A constructor that throws gets no destructor call, so the buffer has to be released
            // by hand here.
            PyBuffer_Release(&view_);
            throw py::type_error("KLV data must be bytes or a contiguous buffer of bytes");
        }
    }
    // Must run with the GIL held. Callers therefore declare the view outside the GilRelease block,
    // so that it outlives the block and is destroyed after the GIL is back.
    ~ByteView() { PyBuffer_Release(&view_); }
    // A copy would release the same buffer a second time.
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
    // len counts bytes, not items, so no multiplication by itemsize is needed.
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    // While the view is held, its exporter stays alive and a bytearray refuses to be resized,
    // which keeps the data pointer valid when other Python threads run.
    Py_buffer view_{};
};

// The members of the enum DecodeStatus, by the library's values.
const std::pair<const char*, klv::DecodeStatus> kStatuses[] = {
    {"OK", klv::DecodeStatus::kOk},
    {"TRUNCATED", klv::DecodeStatus::kTruncated},
    {"WRONG_KEY", klv::DecodeStatus::kWrongKey},
    {"BAD_LENGTH", klv::DecodeStatus::kBadLength},
    {"BAD_ITEM", klv::DecodeStatus::kBadItem},
    {"NO_CHECKSUM", klv::DecodeStatus::kNoChecksum},
    {"BAD_CHECKSUM", klv::DecodeStatus::kBadChecksum},
};

// The named tuples of the decoding calls and the status enum, created at
// import.
PyObject* gDecodedPacket = nullptr;
PyObject* gBufferScan = nullptr;
// Like the other type pointers here it owns no reference, so the enum must be kept alive elsewhere
// while calls can still look up its members.
PyObject* gDecodeStatus = nullptr;
PyObject* gRecordHeights = nullptr;
PyObject* gTelemetryConversion = nullptr;

// Turns the library's status into the existing enum member. A status missing from kStatuses would
// raise ValueError here, so a new one needs an entry in that table.
py::object statusValue(klv::DecodeStatus status) {
    return py::handle(gDecodeStatus)(static_cast<int>(status));
}

// Binds one optional number as a Python attribute. The converters in pybind11/stl.h read an empty
// optional as None and turn an assigned None back into an empty one, so Python code can also clear
// a member.
template <typename Class>
void bindOptional(Class& type, const char* name, std::optional<double> klv::UasDatalinkSet::*member,
                  const char* doc) {
    type.def_readwrite(name, member, doc);
}

}  // namespace

void bindKlv(py::module_& module) {
    py::list statuses;
    // Names and numbers come from the one table, so the enum's values match the casts made in
    // statusValue.
    for (const auto& status : kStatuses) {
        statuses.append(py::make_tuple(status.first, static_cast<int>(status.second)));
    }
    gDecodeStatus = addIntEnum(module, "DecodeStatus", statuses,
                               "The outcome of decoding one packet: OK; TRUNCATED, the buffer ends before the "
                               "packet, an item or a length does; WRONG_KEY, the buffer does not start with "
                               "UAS_DATALINK_KEY; BAD_LENGTH, an indefinite or over-long length, or a tag of more "
                               "than four bytes; BAD_ITEM, a known item of the wrong length; NO_CHECKSUM, the last "
                               "item is not a two-byte checksum item; BAD_CHECKSUM, the checksum disagrees with "
                               "the packet's bytes.")
                        .ptr();
    // The field names fix the order of the positional arguments in decode_uas_datalink_set;
    // swapping two of them here would mislabel the values without an error.
    gDecodedPacket = addNamedTuple(module, "DecodedPacket", "status set size",
                                   "One packet's decoding: status, a DecodeStatus; set, a UasDatalinkSet when "
                                   "status is OK, else None; size, the packet's bytes (key, length, items) when "
                                   "OK, else 0.")
                         .ptr();
    gBufferScan = addNamedTuple(module, "BufferScan", "sets rejected other_bytes",
                                "The packets found in a buffer: sets, the decoded UasDatalinkSets in buffer order; "
                                "rejected, the packets that began with the key but were refused; other_bytes, the "
                                "bytes outside any decoded packet.")
                      .ptr();

    py::list heights;
    heights.append(py::make_tuple("MEAN_SEA_LEVEL", static_cast<int>(klv::RecordHeights::kMeanSeaLevel)));
    heights.append(py::make_tuple("FROM_ELLIPSOID", static_cast<int>(klv::RecordHeights::kFromEllipsoid)));
    heights.append(py::make_tuple("ELLIPSOID_KEPT", static_cast<int>(klv::RecordHeights::kEllipsoidKept)));
    // convert_telemetry looks members up by number, so each value of RecordHeights that the
    // library can return needs an entry in the list above.
    gRecordHeights = addIntEnum(module, "RecordHeights", heights,
                                "Where a converted record's altitude and ground height come from: MEAN_SEA_LEVEL, "
                                "the set's items 15 and 25 as they stand; FROM_ELLIPSOID, items 75 and 78 brought "
                                "to mean sea level with the EGM96 geoid; ELLIPSOID_KEPT, items 75 and 78 as they "
                                "stand, since the geoid grid was not found (off by the geoid's height there, up "
                                "to about 100 m: worth a warning).")
                         .ptr();
    gTelemetryConversion = addNamedTuple(module, "TelemetryConversion", "record heights",
                                         "A set's conversion: record, the TelemetryRecord (None when the set "
                                         "cannot place the frame, as to_telemetry_record); heights, a "
                                         "RecordHeights (meaningful when there is a record).")
                               .ptr();

    // Registered before the functions that take a set, because pybind11 writes their signatures
    // when they are defined and would otherwise show the C++ type name.
    py::class_<klv::UasDatalinkSet> set(module, "UasDatalinkSet",
                                        "One decoded packet. A member is None when its item was not in the packet "
                                        "or held the reserved 'out of range' value (its tag is then in out_of_range). "
                                        "Angles in degrees, positions in degrees (WGS 84), heights and distances in "
                                        "metres.");
    // Lets Python code create a set, assign its members and pass it to the encoder or the
    // conversions without decoding a packet first.
    set.def(py::init<>());
    set.def_readwrite("timestamp", &klv::UasDatalinkSet::timestamp,
                      "tag 2, precision time stamp, microseconds since 1970 (UTC)");
    bindOptional(set, "platform_heading", &klv::UasDatalinkSet::platformHeading, "tag 5, degrees from true north, 0..360");
    bindOptional(set, "platform_pitch", &klv::UasDatalinkSet::platformPitch, "tag 6, degrees, nose up, -20..20");
    bindOptional(set, "platform_roll", &klv::UasDatalinkSet::platformRoll, "tag 7, degrees, right wing down, -50..50");
    bindOptional(set, "sensor_latitude", &klv::UasDatalinkSet::sensorLatitude, "tag 13, degrees, -90..90");
    bindOptional(set, "sensor_longitude", &klv::UasDatalinkSet::sensorLongitude, "tag 14, degrees, -180..180");
    bindOptional(set, "sensor_true_altitude", &klv::UasDatalinkSet::sensorTrueAltitude,
                 "tag 15, metres above mean sea level, -900..19000");
    bindOptional(set, "horizontal_field_of_view", &klv::UasDatalinkSet::horizontalFieldOfView, "tag 16, degrees, 0..180");
    bindOptional(set, "vertical_field_of_view", &klv::UasDatalinkSet::verticalFieldOfView, "tag 17, degrees, 0..180");
    bindOptional(set, "sensor_relative_azimuth", &klv::UasDatalinkSet::sensorRelativeAzimuth,
                 "tag 18, degrees from the platform's nose, 0..360");
    bindOptional(set, "sensor_relative_elevation", &klv::UasDatalinkSet::sensorRelativeElevation,
                 "tag 19, degrees, up positive, -180..180");
    bindOptional(set, "sensor_relative_roll", &klv::UasDatalinkSet::sensorRelativeRoll, "tag 20, degrees, 0..360");
    bindOptional(set, "slant_range", &klv::UasDatalinkSet::slantRange, "tag 21, metres to the frame centre, 0..5e6");
    bindOptional(set, "frame_center_latitude", &klv::UasDatalinkSet::frameCenterLatitude, "tag 23, degrees, -90..90");
    bindOptional(set, "frame_center_longitude", &klv::UasDatalinkSet::frameCenterLongitude, "tag 24, degrees, -180..180");
    bindOptional(set, "frame_center_elevation", &klv::UasDatalinkSet::frameCenterElevation,
                 "tag 25, metres above mean sea level, -900..19000");
    set.def_readwrite("version", &klv::UasDatalinkSet::version, "tag 65, the local set's version number");
    bindOptional(set, "sensor_ellipsoid_height", &klv::UasDatalinkSet::sensorEllipsoidHeight,
                 "tag 75, metres above the WGS 84 ellipsoid, -900..19000");
    bindOptional(set, "frame_center_ellipsoid_height", &klv::UasDatalinkSet::frameCenterEllipsoidHeight,
                 "tag 78, metres above the WGS 84 ellipsoid, -900..19000");
    bindOptional(set, "platform_pitch_full_range", &klv::UasDatalinkSet::platformPitchFullRange, "tag 90, degrees, -90..90");
    bindOptional(set, "platform_roll_full_range", &klv::UasDatalinkSet::platformRollFullRange, "tag 91, degrees, -90..90");
    set.def_readwrite("out_of_range", &klv::UasDatalinkSet::outOfRange,
                      "tags that held the reserved 'out of range' value");

    // Reads the members through their Python attributes, so one loop serves members of different
    // C++ types and the printed values look as they do in Python.
    set.def("__repr__", [](const py::object& self) {
        std::string text = "UasDatalinkSet(";
        bool first = true;
        // The list sets the printing order and has to follow the bindings above: a name that is
        // not bound raises AttributeError, and a bound member left out is silently not shown.
        for (const char* name : {"timestamp", "platform_heading", "platform_pitch", "platform_roll", "sensor_latitude",
                                 "sensor_longitude", "sensor_true_altitude", "horizontal_field_of_view",
                                 "vertical_field_of_view", "sensor_relative_azimuth", "sensor_relative_elevation",
                                 "sensor_relative_roll", "slant_range", "frame_center_latitude", "frame_center_longitude",
                                 "frame_center_elevation", "version", "sensor_ellipsoid_height",
                                 "frame_center_ellipsoid_height", "platform_pitch_full_range", "platform_roll_full_range"}) {
            const py::object value = self.attr(name);
            // The test is for None and not for truth, so a heading of 0.0 is still printed.
            if (!value.is_none()) {
                // The separator goes before each entry but the first. With only platform_heading
                // 90.0 and slant_range 1500.0 present, the text is
                // UasDatalinkSet(platform_heading=90.0, slant_range=1500.0).
                text += std::string(first ? "" : ", ") + name + "=" + py::repr(value).cast<std::string>();
                first = false;
            }
        }
        const py::object outOfRange = self.attr("out_of_range");
        // This member is a collection and not an optional, so it is left out when empty instead of
        // when None. It needs the separator test too, as it may be the only entry.
        if (py::len(outOfRange) > 0) {
            text += std::string(first ? "" : ", ") + "out_of_range=" + py::repr(outOfRange).cast<std::string>();
        }
        return text + ")";
    });

    // The length is passed explicitly, so a zero byte would not cut the key short. The bytes
    // object holds its own copy.
    module.attr("UAS_DATALINK_KEY") =
        py::bytes(reinterpret_cast<const char*>(klv::kUasDatalinkKey.data()), klv::kUasDatalinkKey.size());

    module.def(
        "decode_uas_datalink_set",
        [](const py::object& data) -> py::object {
            // The view is made before the GIL is released and destroyed after it is back, since
            // both steps call into Python.
            ByteView bytes(data);
            klv::DecodedPacket packet;
            {
                GilRelease release;
                packet = klv::decodeUasDatalinkSet(bytes.data(), bytes.size());
            }
            const bool ok = packet.status == klv::DecodeStatus::kOk;
            // The set is moved out only on success. The order in which the arguments are evaluated
            // does not matter, because the move leaves status and size alone.
            return py::handle(gDecodedPacket)(statusValue(packet.status),
                                              ok ? py::cast(std::move(packet.set)) : py::object(py::none()),
                                              ok ? packet.size : 0);
        },
        py::call_guard<ModuleCall>(), py::arg("data"),
        "Decodes the packet at the start of data (bytes-like: bytes, bytearray, memoryview, a uint8 array; more "
        "packets may follow) and returns a DecodedPacket(status, set, size).");
    module.def(
        "scan_uas_datalink_sets",
        [](const py::object& data) -> py::object {
            ByteView bytes(data);
            klv::BufferScan scan;
            {
                GilRelease release;
                // The whole buffer is scanned in one stretch without the GIL, so other Python
                // threads can run during a long scan.
                scan = klv::scanUasDatalinkSets(bytes.data(), bytes.size());
            }
            // Python objects are built only here, after the block has taken the GIL back.
            return py::handle(gBufferScan)(py::cast(std::move(scan.sets)), scan.rejected, scan.otherBytes);
        },
        py::call_guard<ModuleCall>(), py::arg("data"),
        "Every UAS Datalink Local Set packet in data (bytes-like), in order: a BufferScan(sets, rejected, "
        "other_bytes).");
    module.def(
        "klv_checksum",
        [](const py::object& data) {
            // The GIL stays held for the whole call, so no ModuleCall guard is used. As an example
            // of the sum, the bytes 01 02 03 give 0x0100 + 0x02 + 0x0300 = 0x0402.
            ByteView bytes(data);
            return klv::klvChecksum(bytes.data(), bytes.size());
        },
        py::arg("data"), "The 16-bit running checksum of data (even offsets as the high byte).");
    module.def(
        "encode_uas_datalink_set",
        [](const klv::UasDatalinkSet& set) {
            // Encoding runs with the GIL held, so no other Python thread can change the set
            // meanwhile. The vector is local, and py::bytes copies it before it goes.
            const std::vector<std::uint8_t> packet = klv::encodeUasDatalinkSet(set);
            return py::bytes(reinterpret_cast<const char*>(packet.data()), packet.size());
        },
        py::arg("set"), "Encodes a set as one packet (present items in tag order, then the checksum).");
    module.def(
        "to_telemetry_record",
        [](const klv::UasDatalinkSet& set) -> py::object {
            const std::optional<qvar::TelemetryRecord> record = klv::toTelemetryRecord(set);
            // A set that cannot be converted is an ordinary result here and gives None, not an
            // exception.
            if (!record) {
                return py::none();
            }
            // Casting an lvalue makes pybind11 copy the record, so the Python object does not
            // refer to the local optional.
            return py::cast(*record);
        },
        py::arg("set"),
        "The library's TelemetryRecord for a decoded set, or None when the set cannot place the frame (no "
        "heading, field of view, sensor position, ground height of the altitude's datum, an attitude item out "
        "of range, or a value the record cannot hold). Heights above mean sea level: ellipsoid heights (items "
        "75 and 78) are converted with the EGM96 geoid; convert_telemetry also says where they came from.");
    module.def(
        "convert_telemetry",
        [](const klv::UasDatalinkSet& set) -> py::object {
            // Declared outside the block so that the result outlives it: the library fills it
            // without the GIL, and the Python objects are made from it afterwards.
            klv::TelemetryConversion conversion;
            {
                GilRelease release;
                // The first call may look for the geoid grid on disk.
                conversion = klv::convertTelemetry(set);
            }
            // The heights member is looked up even when there is no record, so the tuple always
            // has a RecordHeights in second place; Python code should test record for None first.
            return py::handle(gTelemetryConversion)(
                conversion.record ? py::cast(*conversion.record) : py::object(py::none()),
                py::handle(gRecordHeights)(static_cast<int>(conversion.heights)));
        },
        py::call_guard<ModuleCall>(), py::arg("set"),
        "to_telemetry_record's record and where its heights come from: a TelemetryConversion(record, heights), "
        "heights a RecordHeights (ELLIPSOID_KEPT when the geoid grid was not found and the record holds "
        "ellipsoid heights).");
}

}  // namespace qvpy
