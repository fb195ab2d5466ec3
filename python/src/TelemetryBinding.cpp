/*
 * Makes the host's telemetry record a Python class and publishes its size on the module. One
 * table, kFieldNames, drives the scaled and raw properties, the repr text and the search for a
 * refused value, so these agree on names and order. Keyword values reach the packed record through
 * the library's encoder, while to_bytes, pickling, equality and hashing work on the record's bytes
 * without decoding them. Nothing is stored besides the record: a scaled property runs the
 * library's decoder on every read.
 */
#include "TelemetryBinding.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

namespace qvpy {
namespace {

using RecordBytes = std::array<unsigned char, sizeof(qvar::TelemetryRecord)>;

// Copies the record's memory with memcpy, so that its callers work on plain bytes and never bind a
// reference to a member of the packed struct, which may be misaligned. The array starts
// uninitialised and is filled whole, as its size is the record's.
RecordBytes bytesOf(const qvar::TelemetryRecord& record) {
    RecordBytes bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    return bytes;
}

// One field of the record as Python names it: the keyword and property in
// degrees or metres, the property of the record's integer, and where the
// field sits among the library's engineering values and in the record's bytes.
struct Field {
    // Must equal the py::arg name in bindTelemetry: errors and the repr print it, and the scaled
    // property is registered under it.
    const char* keyword;
    const char* rawName;
    const char* unit;  // "degrees" or "metres"
    double qvar::TelemetryValues::*value;
    // Bytes 20 to 29 and 36 to 43 belong to no entry of kFieldNames. They have no property and no
    // place in the repr, yet they travel through from_bytes and to_bytes and count in equality and
    // the hash.
    std::size_t offset;  // little-endian integer at this byte offset
    std::size_t width;   // 2 or 4 bytes
    // Consulted for 2-byte fields; rawValue reads a 4-byte field as signed in any case. At a step
    // of 1e-4 radians a signed angle ends at 3.2767 radians, about 187.7 degrees, and the unsigned
    // field of view at 6.5535 radians, about 375.5 degrees.
    bool isSigned;
};

// In the order of the fields' bytes in the record.
constexpr std::array<Field, 11> kFieldNames = {{
    {"yaw_deg", "raw_yaw", "degrees", &qvar::TelemetryValues::platformYaw, 0, 2, true},
    {"pitch_deg", "raw_pitch", "degrees", &qvar::TelemetryValues::platformPitch, 2, 2, true},
    {"roll_deg", "raw_roll", "degrees", &qvar::TelemetryValues::platformRoll, 4, 2, true},
    {"latitude_deg", "raw_latitude", "degrees", &qvar::TelemetryValues::latitude, 6, 4, true},
    {"longitude_deg", "raw_longitude", "degrees", &qvar::TelemetryValues::longitude, 10, 4, true},
    {"altitude_m", "raw_altitude", "metres", &qvar::TelemetryValues::altitude, 14, 4, true},
    {"fov_deg", "raw_fov", "degrees", &qvar::TelemetryValues::fieldOfView, 18, 2, false},
    {"gimbal_yaw_deg", "raw_gimbal_yaw", "degrees", &qvar::TelemetryValues::gimbalYaw, 30, 2, true},
    {"gimbal_pitch_deg", "raw_gimbal_pitch", "degrees", &qvar::TelemetryValues::gimbalPitch, 32, 2, true},
    {"gimbal_roll_deg", "raw_gimbal_roll", "degrees", &qvar::TelemetryValues::gimbalRoll, 34, 2, true},
    {"ground_height_m", "raw_ground_height", "metres", &qvar::TelemetryValues::groundHeight, 44, 2, true},
}};

// Assembles the integer from the lowest byte up, so the result does not depend on the machine's
// byte order. The bytes 18 FC give 0xFC18, which is 64536 in an unsigned field and -1000 in a
// signed one.
int64_t rawValue(const qvar::TelemetryRecord& record, const Field& field) {
    const RecordBytes bytes = bytesOf(record);
    uint32_t raw = 0;
    for (std::size_t byte = 0; byte < field.width; ++byte) {
        // The cast comes before the shift because an unsigned char is promoted to int, where a
        // fourth byte of 0x80 or more shifted by 24 would not fit.
        raw |= static_cast<uint32_t>(bytes[field.offset + byte]) << (8 * byte);
    }
    if (field.width == 2) {
        // Narrowing to int16_t first takes the sign from bit 15; widening raw directly would never
        // give a negative number.
        return field.isSigned ? static_cast<int64_t>(static_cast<int16_t>(raw)) : static_cast<int64_t>(raw);
    }
    return static_cast<int64_t>(static_cast<int32_t>(raw));
}

// Decodes the whole record to pick one member through the field's pointer. representation avoids
// repeating that by decoding once for all its fields.
double engineeringValue(const qvar::TelemetryRecord& record, const Field& field) {
    return qvar::decodeTelemetryValues(record).*field.value;
}

// The library's encoder; when it refuses, the first field it refuses on its
// own (the others zero) is named.
qvar::TelemetryRecord encode(const qvar::TelemetryValues& values) {
    const std::optional<qvar::TelemetryRecord> record = qvar::encodeTelemetryRecord(values);
    if (record) {
        return *record;
    }
    // Runs only after a refusal. With several bad values the first in table order is named, so
    // yaw_deg is reported before altitude_m.
    for (const Field& field : kFieldNames) {
        qvar::TelemetryValues alone;
        alone.*field.value = values.*field.value;
        if (!qvar::encodeTelemetryRecord(alone)) {
            std::ostringstream text;
            text.precision(10);
            text << field.keyword << " = " << values.*field.value
                 << (std::isfinite(values.*field.value) ? " is beyond what the telemetry record's field holds"
                                                         : " is not a finite number");
            throw py::value_error(text.str());
        }
    }
    // Reached when each value passes on its own but the encoder refused them together, so no
    // single field can be named.
    throw py::value_error("the telemetry record cannot hold these values");
}

qvar::TelemetryRecord fromBytes(const py::bytes& data) {
    const std::string text = data;
    // Has to precede the memcpy, which copies text.size() bytes into a record of fixed size.
    // Length is the only condition: the field contents are not examined.
    if (text.size() != sizeof(qvar::TelemetryRecord)) {
        throw py::value_error("a telemetry record is " + std::to_string(sizeof(qvar::TelemetryRecord)) +
                              " bytes, got " + std::to_string(text.size()));
    }
    qvar::TelemetryRecord record;
    std::memcpy(&record, text.data(), text.size());
    return record;
}

py::bytes toBytes(const qvar::TelemetryRecord& record) {
    const RecordBytes bytes = bytesOf(record);
    // The length is passed explicitly because a record may contain zero bytes, at which a C string
    // would end.
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string representation(const qvar::TelemetryRecord& record) {
    std::ostringstream text;
    // Twelve significant digits keep a longitude's three digits before the point and seven after
    // it; the stream's default of six would cut them.
    text.precision(12);
    text << "TelemetryRecord(";
    const qvar::TelemetryValues values = qvar::decodeTelemetryValues(record);
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        text << (i > 0 ? ", " : "") << kFieldNames[i].keyword << "=" << values.*kFieldNames[i].value;
    }
    text << ")";
    return text.str();
}

const char* const kClassDoc = R"(The host's telemetry of one video frame: the library's packed 46-byte record.

Build it from keyword arguments in degrees and metres (every one defaults to
0), or from its 46 bytes with ``TelemetryRecord.from_bytes``. The library's
record encoder rounds each value (halves away from zero) to its field's step: 1e-4 radians for the six angles and the field of
view, 1e-7 degrees for latitude and longitude, 0.01 m for the altitude and 1 m
for the ground height. A value the record cannot hold (not finite, or beyond
its integer's range) raises ValueError naming the field.

Keyword arguments (degrees, metres):
    yaw_deg, pitch_deg, roll_deg: platform attitude (degrees)
    latitude_deg, longitude_deg: aircraft position (degrees, WGS 84)
    altitude_m: aircraft altitude (metres)
    fov_deg: horizontal angle of view, across the sensor width (degrees, 0 to 375.4)
    gimbal_yaw_deg, gimbal_pitch_deg, gimbal_roll_deg: gimbal attitude relative
        to the aircraft body (degrees)
    ground_height_m: height of the reference ground plane (metres)

The properties of the same names give the record's values back in degrees and
metres as the library scales them, without smoothing; the properties raw_yaw,
raw_pitch, ... raw_ground_height (the keyword without its unit, after "raw_")
give the record's integers.)";

}  // namespace

void bindTelemetry(py::module_& module) {
    py::class_<qvar::TelemetryRecord> record(module, "TelemetryRecord", kClassDoc);
    // The lambda's parameters are matched to the py::arg entries by position. All are doubles, so
    // a swapped pair would still compile and would silently put values into the wrong fields.
    record.def(py::init([](double yaw, double pitch, double roll, double latitude, double longitude, double altitude,
                           double fov, double gimbalYaw, double gimbalPitch, double gimbalRoll, double groundHeight) {
                   qvar::TelemetryValues values;
                   values.platformYaw = yaw;
                   values.platformPitch = pitch;
                   values.platformRoll = roll;
                   values.latitude = latitude;
                   values.longitude = longitude;
                   values.altitude = altitude;
                   values.fieldOfView = fov;
                   values.gimbalYaw = gimbalYaw;
                   values.gimbalPitch = gimbalPitch;
                   values.gimbalRoll = gimbalRoll;
                   values.groundHeight = groundHeight;
                   return encode(values);
               }),
               py::kw_only(), py::arg("yaw_deg") = 0.0, py::arg("pitch_deg") = 0.0, py::arg("roll_deg") = 0.0,
               py::arg("latitude_deg") = 0.0, py::arg("longitude_deg") = 0.0, py::arg("altitude_m") = 0.0,
               py::arg("fov_deg") = 0.0, py::arg("gimbal_yaw_deg") = 0.0, py::arg("gimbal_pitch_deg") = 0.0,
               py::arg("gimbal_roll_deg") = 0.0, py::arg("ground_height_m") = 0.0,
               "Builds the record from values in degrees and metres, each rounded to its field's step.");
    record.def_static("from_bytes", &fromBytes, py::arg("data"),
                      "The record held by exactly 46 bytes (little-endian, the library's layout); ValueError for "
                      "another length.");
    record.def("to_bytes", &toBytes, "The record's 46 bytes, as the library reads them.");
    record.def("__bytes__", &toBytes);
    record.def("__eq__", [](const qvar::TelemetryRecord& a, const py::object& b) -> py::object {
        if (!py::isinstance<qvar::TelemetryRecord>(b)) {
            // NotImplemented lets Python try the other operand and then fall back to identity, so
            // comparing a record with a number gives False instead of an error. It is borrowed
            // because the returned object needs a reference of its own.
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        return py::bool_(bytesOf(a) == bytesOf(b.cast<const qvar::TelemetryRecord&>()));
    });
    // Hashes the same bytes that __eq__ compares, so equal records have equal hashes. Without it
    // pybind11 would make the class unhashable, since it defines __eq__.
    record.def("__hash__", [](const qvar::TelemetryRecord& r) { return py::hash(toBytes(r)); });
    record.def("__repr__", &representation);
    // The pickled state is the record's bytes, and unpickling goes through fromBytes, so a state
    // of another length raises ValueError.
    record.def(py::pickle([](const qvar::TelemetryRecord& r) { return toBytes(r); },
                          [](const py::bytes& data) { return fromBytes(data); }));
    for (const Field& field : kFieldNames) {
        // The getters outlive this loop and keep this pointer. That works because it points into
        // kFieldNames, which exists for the whole process.
        const Field* layout = &field;
        const std::string unitDoc = std::string(field.unit) + ", unsmoothed, as the library scales the record";
        record.def_property_readonly(
            field.keyword, [layout](const qvar::TelemetryRecord& r) { return engineeringValue(r, *layout); },
            unitDoc.c_str());
        record.def_property_readonly(
            field.rawName, [layout](const qvar::TelemetryRecord& r) { return rawValue(r, *layout); },
            "the record's raw integer");
    }
    record.def(
        "decode",
        [](const qvar::TelemetryRecord& r) {
            const qvar::GeoInfo geo = qvar::decodeTelemetryRecord(r);
            // A new array on each call, so changing it in Python leaves the record alone. Its
            // order is not that of kFieldNames: the field of view comes after the gimbal angles.
            py::array_t<double> values(static_cast<py::ssize_t>(geo.size()));
            std::copy(geo.begin(), geo.end(), values.mutable_data());
            return values;
        },
        "The library's unsmoothed decoding: an (11,) float64 array in the library's units, in this order: "
        "yaw, pitch, roll (radians), latitude, longitude (degrees), altitude (metres), gimbal yaw, pitch, roll, "
        "field of view (radians), ground height (metres).");
    module.attr("TELEMETRY_RECORD_SIZE") = sizeof(qvar::TelemetryRecord);
}

}  // namespace qvpy
