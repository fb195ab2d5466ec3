#pragma once

// The host's binary telemetry record of one video frame and its conversions:
// into engineering units for the engines (decodeTelemetryRecord, toGeoInfo),
// and from engineering units into the record (encodeTelemetryRecord). Plain
// C++ and the standard library only: a host that handles telemetry alone (a
// KLV demultiplexer, a recorder) needs no OpenCV.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qv_ar_engine/Export.h"

namespace qvar {

#pragma pack(push, 1)
/// The host's telemetry of one video frame: 46 bytes, no padding, every
/// multi-byte field a little-endian two's-complement integer. The 32-bit fields
/// at offsets 6, 10 and 14 are not naturally aligned; the library reads the
/// record byte by byte, so a host may hand it over from any address.
struct TelemetryRecord {
    int16_t platformYaw;     ///< offset 0, 1e-4 radians
    int16_t platformPitch;   ///< offset 2, 1e-4 radians
    int16_t platformRoll;    ///< offset 4, 1e-4 radians
    int32_t latitude;        ///< offset 6, 1e-7 degrees
    int32_t longitude;       ///< offset 10, 1e-7 degrees
    int32_t altitude;        ///< offset 14, 0.01 metres
    uint16_t fieldOfView;    ///< offset 18, horizontal, across the sensor width, 1e-4 radians
    uint8_t reserved1[10];   ///< offset 20, not read
    int16_t gimbalYaw;       ///< offset 30, 1e-4 radians
    int16_t gimbalPitch;     ///< offset 32, 1e-4 radians
    int16_t gimbalRoll;      ///< offset 34, 1e-4 radians
    uint8_t reserved2[8];    ///< offset 36, not read
    int16_t groundHeight;    ///< offset 44, height of the reference ground plane, metres
};
#pragma pack(pop)
static_assert(sizeof(TelemetryRecord) == 46, "TelemetryRecord is a packed 46-byte record");
static_assert(offsetof(TelemetryRecord, platformYaw) == 0 && offsetof(TelemetryRecord, platformPitch) == 2 &&
                  offsetof(TelemetryRecord, platformRoll) == 4 && offsetof(TelemetryRecord, latitude) == 6 &&
                  offsetof(TelemetryRecord, longitude) == 10 && offsetof(TelemetryRecord, altitude) == 14 &&
                  offsetof(TelemetryRecord, fieldOfView) == 18 && offsetof(TelemetryRecord, gimbalYaw) == 30 &&
                  offsetof(TelemetryRecord, gimbalPitch) == 32 && offsetof(TelemetryRecord, gimbalRoll) == 34 &&
                  offsetof(TelemetryRecord, groundHeight) == 44,
              "TelemetryRecord's fields lie at the offsets of the host's record");

/// The scales of the record's integers: an engineering value is the integer
/// (as a double) multiplied by its field's scale. Multiplied, never divided by
/// the inverse: the two differ in the last bit for some integers.
constexpr double kTelemetryAngleScale = 1e-4;         ///< radians per unit (angles, field of view)
constexpr double kTelemetryPositionScale = 1e-7;      ///< degrees per unit (latitude, longitude)
constexpr double kTelemetryAltitudeScale = 0.01;      ///< metres per unit
constexpr double kTelemetryGroundHeightScale = 1.0;   ///< metres per unit

/// Telemetry in engineering units: angles in radians, latitude and longitude in
/// degrees, altitude and ground height in metres. Indexed by GeoIndex.
using GeoInfo = std::array<double, 11>;

/// The positions of the elements of a GeoInfo.
enum GeoIndex : std::size_t {
    kYaw = 0,          ///< platform yaw (radians)
    kPitch = 1,        ///< platform pitch (radians)
    kRoll = 2,         ///< platform roll (radians)
    kLatitude = 3,     ///< degrees
    kLongitude = 4,    ///< degrees
    kAltitude = 5,     ///< metres
    kGimbalYaw = 6,    ///< radians, relative to the aircraft body
    kGimbalPitch = 7,  ///< radians
    kGimbalRoll = 8,   ///< radians
    kFieldOfView = 9,  ///< horizontal, radians
    kGroundHeight = 10 ///< metres
};

/// Moving average over the last kWindow samples of one scalar series. During
/// warm-up (fewer than kWindow samples) inputs pass through unchanged.
/// Not thread-safe: a filter belongs to one series on one thread.
class QVAR_EXPORT DataFilter {
public:
    static constexpr std::size_t kWindow = 10;

    /// Adds x and returns x during warm-up, else the mean of the last kWindow
    /// samples (summed oldest first). Angle series whose window jumps across
    /// +pi/-pi are unwrapped before averaging and the mean is wrapped back
    /// into (-pi, pi].
    double filter(double x);

private:
    std::vector<double> samples_;  // oldest first, at most kWindow
};

/// The five filters of one conversion site, in this order: platform yaw,
/// platform pitch, platform roll, gimbal yaw, gimbal pitch.
using TelemetryFilters = std::array<std::shared_ptr<DataFilter>, 5>;

/// Five new filters for one conversion site.
QVAR_EXPORT TelemetryFilters makeTelemetryFilters();

/// Converts one record into engineering units without smoothing: each field
/// read little-endian from the record's bytes (any address, any host byte
/// order) and multiplied by its scale. Angles in radians, latitude and
/// longitude in degrees, altitude and ground height in metres. Thread-safe.
QVAR_EXPORT GeoInfo decodeTelemetryRecord(const TelemetryRecord& telemetry);

/// Converts one record into engineering units, smoothing the platform's three
/// angles and the gimbal's yaw and pitch through the caller's filters: the
/// values of decodeTelemetryRecord, five of them passed through the filters.
QVAR_EXPORT GeoInfo toGeoInfo(const TelemetryRecord& telemetry, const TelemetryFilters& filters);

/// One frame's telemetry in engineering units, in the record's field order:
/// what a host knows about its aircraft and gimbal, before it becomes a
/// TelemetryRecord. Angles in degrees, latitude and longitude in degrees
/// (WGS 84), altitude and ground height in metres.
struct TelemetryValues {
    double platformYaw = 0.0;    ///< degrees
    double platformPitch = 0.0;  ///< degrees
    double platformRoll = 0.0;   ///< degrees
    double latitude = 0.0;       ///< degrees
    double longitude = 0.0;      ///< degrees
    double altitude = 0.0;       ///< metres
    double fieldOfView = 0.0;    ///< horizontal, across the sensor width, degrees
    double gimbalYaw = 0.0;      ///< degrees, relative to the aircraft body
    double gimbalPitch = 0.0;    ///< degrees
    double gimbalRoll = 0.0;     ///< degrees
    double groundHeight = 0.0;   ///< height of the reference ground plane, metres
};

/// The record that holds `values`: each value scaled to its field's integer
/// (angles: degrees x 0.017453292519943295 x 1e4; latitude and longitude:
/// degrees x 1e7; altitude: metres x 100; ground height: metres) and rounded
/// half away from zero; the reserved bytes are zero. Returns nothing when a
/// value is not finite or its integer does not fit its field: angles beyond
/// about +-187.7 degrees (16-bit signed, 1e-4 radians; angles are not
/// wrapped), a field of view below 0 or above about 375.5 degrees (16-bit
/// unsigned), latitude or longitude beyond +-214.7 degrees, altitude beyond
/// +-21474836 m, ground height beyond -32768..32767 m. Reverses
/// decodeTelemetryValues: every field comes back within half a step of the
/// value given, and encodeTelemetryRecord(decodeTelemetryValues(r)) is r for
/// every record r whose reserved bytes are zero. Thread-safe.
QVAR_EXPORT std::optional<TelemetryRecord> encodeTelemetryRecord(const TelemetryValues& values);

/// The record's fields in engineering units with angles in degrees:
/// decodeTelemetryRecord's values, each angle multiplied by
/// 57.29577951308232. Thread-safe.
QVAR_EXPORT TelemetryValues decodeTelemetryValues(const TelemetryRecord& telemetry);

/// A geographic vertex: x longitude (degrees), y latitude (degrees), z height
/// (metres). The vector dataset's stores and the marker engine's lists use it.
struct Vertex3 {
    double x;
    double y;
    double z;
};

}  // namespace qvar
