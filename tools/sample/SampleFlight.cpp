#include "sample/SampleFlight.h"

#include <cmath>
#include <cstdint>
#include <random>

#include "overlay/input/TelemetryCsv.h"
#include "overlay/input/TelemetryEncoding.h"

// The sample flight: a multicopter orbits the sample town once, nose and gimbal
// pointed at the town centre, one telemetry row per second.
//
// - Centre: the crossing of Hauptstrasse and Schulgasse, 47.2685 N 11.3935 E.
// - The dataset has no heights, so the 2D AR engine places its features 80 m
//   above the ellipsoid; that is the town's ground here. The ground height of
//   the telemetry is 30 m, because the library locates image positions on a
//   plane 50 m above it: both then meet at 80 m.
// - Orbit: 400 m from the centre, 300 m above the town's ground, clockwise,
//   3 degrees per frame, 120 frames; the gimbal looks down at the centre
//   (about 37 degrees below the horizon, 53 degrees off nadir).
// - Frame 70 is due north of the centre: the aircraft heads south there and
//   its recorded yaw jumps from +180 to -180 degrees; the engine's moving
//   average of the last ten frames spans that jump for nine frames.
// - Frames 90 to 101: a gust banks the aircraft up to 16 degrees. With the
//   gimbal looking straight ahead (gimbal yaw within 6 degrees), the pose
//   check refuses the frames whose smoothed roll exceeds 9 degrees.
// - Small seeded jitter on attitude, position and altitude, as a real
//   recording has.

namespace overlay {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegreesToRadians = kPi / 180.0;
constexpr double kRadiansToDegrees = 180.0 / kPi;

constexpr double kCentreLatitude = 47.2685;
constexpr double kCentreLongitude = 11.3935;
constexpr double kTownHeight = 80.0;       // where the engine places the dataset's features, metres
constexpr double kGroundHeight = 30.0;     // telemetry ground height: the locate plane lies 50 m above it
constexpr double kOrbitRadius = 400.0;     // metres
constexpr double kHeightAboveTown = 300.0; // metres
constexpr int kFrameCount = 120;
constexpr double kStartBearing = 150.0;    // degrees clockwise from north, seen from the centre
constexpr double kDegreesPerFrame = 3.0;
constexpr double kFieldOfView = 73.7;      // the sample camera's horizontal angle of view, degrees
constexpr double kCruiseRoll = 2.0;        // leaning into the sideways flight, degrees
constexpr double kCruisePitch = -1.0;
constexpr int kGustStart = 90;
constexpr double kGustRoll[] = {3, 7, 11, 14, 16, 16, 15, 13, 10, 6, 3, 1};

// WGS 84 radii of curvature at the centre's latitude.
constexpr double kEquatorialRadius = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;

double wrapDegrees(double angle) {
    angle = std::fmod(angle + 180.0, 360.0);
    if (angle < 0.0) angle += 360.0;
    return angle - 180.0 == -180.0 ? 180.0 : angle - 180.0;
}

// Jitter in [-amplitude, amplitude], from the engine-independent raw output of
// the standard generator (its distributions differ between libraries).
class Jitter {
public:
    double operator()(double amplitude) {
        const double unit = static_cast<double>(random_()) / 4294967295.0;
        return (2.0 * unit - 1.0) * amplitude;
    }

private:
    std::mt19937 random_{20261222u};
};

}  // namespace

std::string sampleFlightCsv() {
    const double eccentricitySquared = kFlattening * (2.0 - kFlattening);
    const double sinLatitude = std::sin(kCentreLatitude * kDegreesToRadians);
    const double w = 1.0 - eccentricitySquared * sinLatitude * sinLatitude;
    const double meridianRadius = kEquatorialRadius * (1.0 - eccentricitySquared) / std::pow(w, 1.5);
    const double parallelRadius = kEquatorialRadius / std::sqrt(w) * std::cos(kCentreLatitude * kDegreesToRadians);
    const double gimbalPitch = -std::atan2(kHeightAboveTown, kOrbitRadius) * kRadiansToDegrees;

    Jitter jitter;
    std::string text =
        "# Sample flight over the sample town, made by qvar_make_sample_flight: one orbit of 120\n"
        "# frames, one per second, 400 m from the centre and 300 m above the town, gimbal on the\n"
        "# centre. Heading south at frame 70 (yaw crossing +-180); a gust banks frames 90-101.\n";
    text += telemetryCsvHeader() + "\n";
    for (int frame = 0; frame < kFrameCount; ++frame) {
        const double bearing = (kStartBearing + kDegreesPerFrame * frame) * kDegreesToRadians;
        const double north = kOrbitRadius * std::cos(bearing) + jitter(0.5);
        const double east = kOrbitRadius * std::sin(bearing) + jitter(0.5);
        const int gust = frame - kGustStart;
        const double gustRoll =
            gust >= 0 && gust < static_cast<int>(sizeof kGustRoll / sizeof kGustRoll[0]) ? kGustRoll[gust] : 0.0;

        TelemetryValues values{};
        // The nose points back at the centre: the bearing from the aircraft to it.
        values[kYawField] = wrapDegrees(kStartBearing + kDegreesPerFrame * frame + 180.0 + jitter(0.4));
        values[kPitchField] = kCruisePitch + jitter(0.3);
        values[kRollField] = kCruiseRoll + gustRoll + jitter(0.3);
        values[kLatitudeField] = kCentreLatitude + north / meridianRadius * kRadiansToDegrees;
        values[kLongitudeField] = kCentreLongitude + east / parallelRadius * kRadiansToDegrees;
        values[kAltitudeField] = kTownHeight + kHeightAboveTown + jitter(1.5);
        values[kFieldOfViewField] = kFieldOfView;
        values[kGimbalYawField] = jitter(0.3);
        values[kGimbalPitchField] = gimbalPitch + jitter(0.2);
        values[kGimbalRollField] = 0.0;
        values[kGroundHeightField] = kGroundHeight;
        // Written as the record holds them, so the file says exactly what the library gets.
        text += telemetryCsvRow(decodeTelemetry(encodeTelemetry(values))) + "\n";
    }
    return text;
}

}  // namespace overlay
