/*
 * Turns telemetry rows into a drone's subtitle text and puts it both into an MP4's subtitle track
 * and into an SRT file. The writer reads the flight and formats each row through the text
 * function, which takes its focal length from the helper above it. Cues and SRT text are gathered
 * in the same loop, so both outputs carry the same text for the same rows.
 */
#include "sample/DroneSample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "overlay/input/EmbeddedSubtitles.h"
#include "overlay/input/GimbalAttitude.h"
#include "overlay/input/TelemetryFile.h"
#include "overlay/output/SubtitleTrack.h"

namespace overlay {
namespace {

// The diagonal (millimetres) of the 36 x 24 mm frame a 35 mm equivalent focal
// length refers to.
constexpr double kFullFrameDiagonal = 43.27;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

double focalLengthFromHorizontalFieldOfView(double horizontalFieldOfView, double frameAspect) {
    // The diagonal is shared out by the frame's aspect: at 16:9, half of 43.27 mm gives a half
    // width of about 18.86 mm, and a 73.7 degree view then comes to about 25.2 mm.
    const double halfWidth = kFullFrameDiagonal * 0.5 * frameAspect / std::sqrt(1.0 + frameAspect * frameAspect);
    return halfWidth / std::tan(horizontalFieldOfView * kPi / 360.0);
}

std::string droneSubtitleText(const TelemetryValues& values, double frameAspect, std::size_t frame,
                              bool withDroneAngles) {
    const Attitude platform{values[kYawField], values[kPitchField], values[kRollField]};
    const Attitude gimbal{values[kGimbalYawField], values[kGimbalPitchField], values[kGimbalRollField]};
    // The drone writes the gimbal's attitude relative to north and level.
    const Attitude absolute = attitudeFromRotation(multiply(rotationFromAttitude(platform), rotationFromAttitude(gimbal)));
    const double focal = focalLengthFromHorizontalFieldOfView(values[kFieldOfViewField], frameAspect);
    char text[640];
    // The clock advances one second per row whatever the playback rate: index 75 becomes FrameCnt
    // 76 at 00:01:15.
    int length = std::snprintf(
        text, sizeof text,
        "<font size=\"28\">FrameCnt: %zu, DiffTime: 1000ms\n2026-01-01 00:%02zu:%02zu.000\n"
        "[iso: 100] [shutter: 1/1000.0] [fnum: 2.8] [ev: 0] [focal_len: %.2f] [dzoom_ratio: 1.00] "
        "[latitude: %.7f] [longitude: %.7f] [rel_alt: %.3f abs_alt: %.3f] "
        "[gb_yaw: %.1f gb_pitch: %.1f gb_roll: %.1f]",
        frame + 1, frame / 60 % 60, frame % 60, focal, values[kLatitudeField], values[kLongitudeField],
        values[kAltitudeField] - values[kGroundHeightField], values[kAltitudeField], absolute.yaw, absolute.pitch,
        absolute.roll);
    std::string out(text, static_cast<std::size_t>(length));
    if (withDroneAngles) {
        std::snprintf(text, sizeof text, " [drone_yaw: %.1f] [drone_pitch: %.1f] [drone_roll: %.1f]",
                      wrapDegrees(platform.yaw), platform.pitch, platform.roll);
        out += text;
    }
    return out + "</font>";
}

void writeDroneSample(const std::string& transportStream, const std::string& flight, double framesPerSecond,
                      cv::Size size, std::size_t frames, bool withDroneAngles, const std::string& mp4,
                      const std::string& srt) {
    const std::vector<TelemetryFrame> rows = readTelemetry(flight, TelemetryFormat::kAuto);
    const double aspect = static_cast<double>(size.width) / size.height;
    std::vector<SubtitleCue> cues;
    std::string file;
    const std::size_t count = frames == 0 ? rows.size() : std::min(frames, rows.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Each cue ends where the next begins: at 2 frames per second, index 3 runs from 1.5 to
        // 2.0 s.
        SubtitleCue cue{i / framesPerSecond, (i + 1) / framesPerSecond,
                        droneSubtitleText(rows[i].values, aspect, i, withDroneAngles)};
        // This has to come before the move below, which gives away the cue's text.
        file += std::to_string(i + 1) + "\n" + subripTime(cue.start) + " --> " + subripTime(cue.end) + "\n" +
                cue.text + "\n\n";
        cues.push_back(std::move(cue));
    }
    writeVideoWithSubtitles(transportStream, cues, mp4);
    std::ofstream out(srt, std::ios::binary);
    out << file;
    // Closing before the test lets a failure to write out the buffer show in the stream's state.
    out.close();
    if (!out) throw std::runtime_error(srt + ": cannot be written");
}

}  // namespace overlay
