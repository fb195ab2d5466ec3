#include "TelemetryBinding.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace qvpy {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;

// How one field of the 46-byte record holds its value: the Python keyword
// (degrees and metres), the record's integer and its step.
struct FieldLayout {
    const char* keyword;      // keyword argument and property, in degrees or metres
    const char* rawName;      // property of the record's integer: "raw_" and the keyword's stem
    const char* unit;         // "degrees" or "metres"
    std::size_t offset;       // byte offset in the record, little-endian
    std::size_t width;        // 2 or 4 bytes
    bool isSigned;            // two's complement, else unsigned
    double toLibraryUnit;     // keyword unit to the library's unit (degrees to radians for angles)
    double stepsPerUnit;      // record steps per library unit
    double unitsPerStep;      // library units per step, the scale the library applies
    double fromLibraryUnit;   // library unit back to the keyword unit
    int64_t rawMinimum;
    int64_t rawMaximum;
};

constexpr FieldLayout angle(const char* keyword, const char* rawName, std::size_t offset, bool isSigned = true) {
    return {keyword, rawName, "degrees", offset, 2, isSigned, kDegreesToRadians, 1e4, 1e-4, kRadiansToDegrees,
            isSigned ? INT16_MIN : 0, isSigned ? INT16_MAX : UINT16_MAX};
}

constexpr FieldLayout position(const char* keyword, const char* rawName, std::size_t offset) {
    return {keyword, rawName, "degrees", offset, 4, true, 1.0, 1e7, 1e-7, 1.0, INT32_MIN, INT32_MAX};
}

// In the order of the fields' bytes in the record.
constexpr std::array<FieldLayout, 11> kFields = {{
    angle("yaw_deg", "raw_yaw", 0),
    angle("pitch_deg", "raw_pitch", 2),
    angle("roll_deg", "raw_roll", 4),
    position("latitude_deg", "raw_latitude", 6),
    position("longitude_deg", "raw_longitude", 10),
    {"altitude_m", "raw_altitude", "metres", 14, 4, true, 1.0, 100.0, 0.01, 1.0, INT32_MIN, INT32_MAX},
    angle("fov_deg", "raw_fov", 18, false),
    angle("gimbal_yaw_deg", "raw_gimbal_yaw", 30),
    angle("gimbal_pitch_deg", "raw_gimbal_pitch", 32),
    angle("gimbal_roll_deg", "raw_gimbal_roll", 34),
    {"ground_height_m", "raw_ground_height", "metres", 44, 2, true, 1.0, 1.0, 1.0, 1.0, INT16_MIN, INT16_MAX},
}};

using RecordBytes = std::array<unsigned char, sizeof(qvar::TelemetryRecord)>;

RecordBytes bytesOf(const qvar::TelemetryRecord& record) {
    RecordBytes bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    return bytes;
}

int64_t rawValue(const qvar::TelemetryRecord& record, const FieldLayout& field) {
    const RecordBytes bytes = bytesOf(record);
    uint32_t raw = 0;
    for (std::size_t byte = 0; byte < field.width; ++byte) {
        raw |= static_cast<uint32_t>(bytes[field.offset + byte]) << (8 * byte);
    }
    if (field.width == 2) {
        return field.isSigned ? static_cast<int64_t>(static_cast<int16_t>(raw)) : static_cast<int64_t>(raw);
    }
    return static_cast<int64_t>(static_cast<int32_t>(raw));
}

double engineeringValue(const qvar::TelemetryRecord& record, const FieldLayout& field) {
    return static_cast<double>(rawValue(record, field)) * field.unitsPerStep * field.fromLibraryUnit;
}

std::string rangeMessage(const FieldLayout& field, double value) {
    std::ostringstream text;
    text.precision(10);
    text << field.keyword << " = " << value << " is outside the telemetry record's range "
         << static_cast<double>(field.rawMinimum) * field.unitsPerStep * field.fromLibraryUnit << " to "
         << static_cast<double>(field.rawMaximum) * field.unitsPerStep * field.fromLibraryUnit << " " << field.unit;
    return text.str();
}

// Rounds each value to the nearest step of its field (halves away from zero)
// and lays the integers out little-endian; the reserved bytes are zero.
qvar::TelemetryRecord encode(const std::array<double, 11>& values) {
    RecordBytes bytes{};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const FieldLayout& field = kFields[i];
        const double value = values[i];
        if (!std::isfinite(value)) {
            throw py::value_error(std::string(field.keyword) + " = " + std::to_string(value) +
                                  " is not a finite number");
        }
        const double steps = std::round(value * field.toLibraryUnit * field.stepsPerUnit);
        if (!(steps >= static_cast<double>(field.rawMinimum) && steps <= static_cast<double>(field.rawMaximum))) {
            throw py::value_error(rangeMessage(field, value));
        }
        const auto raw = static_cast<uint32_t>(static_cast<int64_t>(steps));
        for (std::size_t byte = 0; byte < field.width; ++byte) {
            bytes[field.offset + byte] = static_cast<unsigned char>(raw >> (8 * byte));
        }
    }
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes.data(), bytes.size());
    return record;
}

qvar::TelemetryRecord fromBytes(const py::bytes& data) {
    const std::string text = data;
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
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string representation(const qvar::TelemetryRecord& record) {
    std::ostringstream text;
    text.precision(12);
    text << "TelemetryRecord(";
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        text << (i > 0 ? ", " : "") << kFields[i].keyword << "=" << engineeringValue(record, kFields[i]);
    }
    text << ")";
    return text.str();
}

const char* const kClassDoc = R"(The host's telemetry of one video frame: the library's packed 46-byte record.

Build it from keyword arguments in degrees and metres (every one defaults to
0), or from its 46 bytes with ``TelemetryRecord.from_bytes``. Each value is
rounded to its field's step: 1e-4 radians for the six angles and the field of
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
    record.def(py::init([](double yaw, double pitch, double roll, double latitude, double longitude, double altitude,
                           double fov, double gimbalYaw, double gimbalPitch, double gimbalRoll, double groundHeight) {
                   return encode({yaw, pitch, roll, latitude, longitude, altitude, fov, gimbalYaw, gimbalPitch,
                                  gimbalRoll, groundHeight});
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
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        return py::bool_(bytesOf(a) == bytesOf(b.cast<const qvar::TelemetryRecord&>()));
    });
    record.def("__hash__", [](const qvar::TelemetryRecord& r) { return py::hash(toBytes(r)); });
    record.def("__repr__", &representation);
    record.def(py::pickle([](const qvar::TelemetryRecord& r) { return toBytes(r); },
                          [](const py::bytes& data) { return fromBytes(data); }));
    for (const FieldLayout& field : kFields) {
        const FieldLayout* layout = &field;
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
