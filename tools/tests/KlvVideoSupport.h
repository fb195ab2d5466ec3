#pragma once

// Small transport streams for the tests of the video path: a few frames of a
// generated picture, each with one UAS Datalink Local Set packet whose
// heading tells the frame's number.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "overlay/output/VideoOutput.h"
#include "qv_ar_engine/Klv.h"

namespace tooltest {

constexpr double kTestFrameRate = 10.0;
constexpr double kHeadingStep = 5.0;  // degrees of heading per frame

/// The local set of frame i: over the sample town, heading i * kHeadingStep.
inline qvar::klv::UasDatalinkSet testSet(int frame) {
    qvar::klv::UasDatalinkSet set;
    set.timestamp = 1700000000000000ull + static_cast<std::uint64_t>(frame) * 100000u;
    set.version = 17;
    set.platformHeading = frame * kHeadingStep;
    set.platformPitch = 0.0;
    set.platformRoll = 0.0;
    set.sensorLatitude = 47.2653878;
    set.sensorLongitude = 11.3961448;
    set.sensorTrueAltitude = 378.78;
    set.horizontalFieldOfView = 73.7;
    set.verticalFieldOfView = 41.5;
    set.sensorRelativeAzimuth = 0.0;
    set.sensorRelativeElevation = -37.0;
    set.sensorRelativeRoll = 0.0;
    set.frameCenterElevation = 30.0;
    return set;
}

/// A picture that differs from frame to frame; noisy: grain all over it, so
/// that every frame takes many bytes.
inline cv::Mat testPicture(cv::Size size, int frame, bool noisy = false) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(90, 120, 60));
    if (noisy) {
        cv::RNG random(static_cast<std::uint64_t>(frame) + 1);
        cv::Mat grain(size, CV_8UC3);
        random.fill(grain, cv::RNG::UNIFORM, 0, 60);
        image += grain;
    }
    cv::rectangle(image, cv::Rect((frame * 5) % size.width, size.height / 3, 12, 12), cv::Scalar(240, 240, 240),
                  cv::FILLED);
    return image;
}

struct TestVideo {
    int frames = 6;
    cv::Size size{64, 48};
    overlay::KlvMode mode = overlay::KlvMode::kSynchronous;
    int badChecksumFrame = -1;   ///< this frame's packet gets a wrong checksum
    bool otherKlvStream = false;  ///< a first KLV stream carrying another local set
    bool frameCentre = false;     ///< the packets carry a frame centre: the town centre
    /// A first KLV stream of local sets that carry only a time stamp, which
    /// make no telemetry record.
    bool timestampOnlyStream = false;
    /// From this frame on the packets carry another sensor's field of view
    /// (kOtherSensorFieldOfView); -1 never.
    int sensorChangeFrame = -1;
    bool noisy = false;  ///< testPicture's grain: many bytes per frame
    /// The packets give their heights above the ellipsoid (sensor and frame
    /// centre) instead of above mean sea level.
    bool ellipsoidHeights = false;
    /// Written as a file encoder writes it, with reordered (B) pictures,
    /// instead of as a live encoder sends it.
    bool reordered = false;
};

/// The field of view (horizontal, vertical, degrees) of the other sensor.
constexpr double kOtherSensorHorizontalFieldOfView = 40.0;
constexpr double kOtherSensorVerticalFieldOfView = 30.0;

/// The frame centre the packets carry with TestVideo::frameCentre (degrees).
constexpr double kTestFrameCentreLatitude = 47.2685;
constexpr double kTestFrameCentreLongitude = 11.3935;

/// Another local set's packet (not the UAS Datalink one), with its own key.
inline std::vector<std::uint8_t> otherLocalSet(int frame) {
    std::vector<std::uint8_t> packet = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01,
                                        0x0E, 0x01, 0x03, 0x03, 0x02, 0x00, 0x00, 0x00};
    packet.push_back(4);
    packet.push_back(0x01);
    packet.push_back(0x02);
    packet.push_back(static_cast<std::uint8_t>(frame));
    packet.push_back(0x55);
    return packet;
}

inline void writeTestVideo(const std::string& path, const TestVideo& video) {
    const bool firstStream = video.otherKlvStream || video.timestampOnlyStream;
    overlay::VideoOutput out(path, video.size, {static_cast<int>(kTestFrameRate), 1}, video.mode,
                             firstStream ? 2 : 1, /*lowLatency=*/!video.reordered);
    const int klvStream = firstStream ? 1 : 0;
    for (int i = 0; i < video.frames; ++i) {
        const double time = i / kTestFrameRate;
        qvar::klv::UasDatalinkSet set = testSet(i);
        if (video.frameCentre) {
            set.frameCenterLatitude = kTestFrameCentreLatitude;
            set.frameCenterLongitude = kTestFrameCentreLongitude;
        }
        if (video.sensorChangeFrame >= 0 && i >= video.sensorChangeFrame) {
            set.horizontalFieldOfView = kOtherSensorHorizontalFieldOfView;
            set.verticalFieldOfView = kOtherSensorVerticalFieldOfView;
        }
        if (video.ellipsoidHeights) {
            set.sensorEllipsoidHeight = set.sensorTrueAltitude;
            set.frameCenterEllipsoidHeight = set.frameCenterElevation;
            set.sensorTrueAltitude.reset();
            set.frameCenterElevation.reset();
        }
        std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkSet(set);
        if (i == video.badChecksumFrame) packet.back() ^= 0x5A;
        if (video.otherKlvStream) {
            const std::vector<std::uint8_t> other = otherLocalSet(i);
            out.writeKlv(other.data(), other.size(), time, 0);
        } else if (video.timestampOnlyStream) {
            qvar::klv::UasDatalinkSet stampOnly;
            stampOnly.timestamp = set.timestamp;
            const std::vector<std::uint8_t> other = qvar::klv::encodeUasDatalinkSet(stampOnly);
            out.writeKlv(other.data(), other.size(), time, 0);
        }
        out.writeKlv(packet.data(), packet.size(), time, klvStream);
        out.writeFrame(testPicture(video.size, i, video.noisy), time);
    }
    out.finish();
}

}  // namespace tooltest
