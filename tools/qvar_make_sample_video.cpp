// qvar_make_sample_video: renders the sample video, a plain aerial picture of
// the sample town seen from the sample flight's camera, with the flight as
// synchronous MISB ST 0601 KLV, into an MPEG transport stream.
//
//   qvar_make_sample_video [--out FILE] [--frames N] [--size WxH] [--fps R]
//                          [--dataset FILE] [--settings FILE] [--flight FILE]
//                          [--drone FILE.mp4] [--drone-gimbal-only FILE.mp4]
//                          [--detections N]
//
// --detections N: every packet carries N detections of the platform's own
// (a VMTI set in item 74), boxes drifting across the frame.
//
// --drone also writes the flight as a consumer drone records it: the same
// picture in an MP4 without KLV, the telemetry as its subtitle track (with the
// drone's own angles as well as the gimbal's), and the same text in FILE.SRT
// beside it. --drone-gimbal-only: the same without the drone's angles.
//
// Defaults: build/sample.ts, every frame of the flight, 1920x1080, one frame
// per second (the flight's rows are a second apart; a higher rate plays the
// same rows faster), and the files of data/sample/.

#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "overlay/input/InputError.h"
#include "sample/DroneSample.h"
#include "sample/SampleVideo.h"

namespace {

constexpr const char* kUsage =
    "usage: qvar_make_sample_video [--out FILE] [--frames N] [--size WxH] [--fps R]\n"
    "                              [--dataset FILE] [--settings FILE] [--flight FILE]\n"
    "                              [--drone FILE.mp4] [--drone-gimbal-only FILE.mp4]\n"
    "                              [--detections N]\n"
    "  (defaults: build/sample.ts, all frames, 1920x1080, 1 frame per second, data/sample/)\n";

// Accepts exactly two whole numbers around a lower-case x and writes size only on success, so a
// refused text leaves the default in place.
bool parseSize(const std::string& text, cv::Size& size) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    int width = 0, height = 0;
    const auto a = std::from_chars(text.data(), text.data() + x, width);
    const auto b = std::from_chars(text.data() + x + 1, text.data() + text.size(), height);
    // Both numbers must use up their part of the text: "1920x1080" passes, while "1920x1080p"
    // stops before the end and "x1080" has no width. A sign as in "-640x480" does parse and is
    // refused by the lower bound below.
    if (a.ec != std::errc() || a.ptr != text.data() + x || b.ec != std::errc() || b.ptr != text.data() + text.size()) {
        return false;
    }
    // The encoder's 4:2:0 pictures need even sizes.
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) return false;
    size = {width, height};
    return true;
}

}  // namespace

// FILE.mp4 -> FILE.SRT
std::string subtitlePath(const std::string& mp4) {
    const auto dot = mp4.rfind('.');
    const auto slash = mp4.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? mp4.substr(0, dot) : mp4) + ".SRT";
}

int main(int argc, char** argv) {
    overlay::SampleVideoSettings settings;
    std::string drone;
    std::string droneGimbalOnly;
    settings.dataset = "data/sample/sample.geojson";
    settings.settings = "data/sample/camera.xml";
    settings.flight = "data/sample/flight.csv";
    settings.out = "build/sample.ts";
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= arguments.size()) {
            std::cerr << "qvar_make_sample_video: " << name << ": needs a value\n" << kUsage;
            return 2;
        }
        const std::string& value = arguments[++i];
        if (name == "--out") {
            settings.out = value;
        } else if (name == "--drone") {
            drone = value;
        } else if (name == "--drone-gimbal-only") {
            droneGimbalOnly = value;
        } else if (name == "--dataset") {
            settings.dataset = value;
        } else if (name == "--settings") {
            settings.settings = value;
        } else if (name == "--flight") {
            settings.flight = value;
        } else if (name == "--frames") {
            const auto result = std::from_chars(value.data(), value.data() + value.size(), settings.frames);
            if (result.ec != std::errc() || result.ptr != value.data() + value.size() || settings.frames == 0) {
                std::cerr << "qvar_make_sample_video: --frames: '" << value << "' is not a positive number\n";
                return 2;
            }
        } else if (name == "--fps") {
            const auto result = std::from_chars(value.data(), value.data() + value.size(), settings.framesPerSecond);
            if (result.ec != std::errc() || result.ptr != value.data() + value.size() ||
                !(settings.framesPerSecond >= 0.1 && settings.framesPerSecond <= 240.0)) {
                std::cerr << "qvar_make_sample_video: --fps: '" << value << "' is not a rate of 0.1 to 240\n";
                return 2;
            }
        } else if (name == "--detections") {
            const auto result = std::from_chars(value.data(), value.data() + value.size(), settings.detections);
            if (result.ec != std::errc() || result.ptr != value.data() + value.size() || settings.detections > 100) {
                std::cerr << "qvar_make_sample_video: --detections: '" << value << "' is not a number of 0 to 100\n";
                return 2;
            }
        } else if (name == "--size") {
            if (!parseSize(value, settings.size)) {
                std::cerr << "qvar_make_sample_video: --size: '" << value << "' is not an even WxH of 16 or more\n";
                return 2;
            }
        } else {
            std::cerr << "qvar_make_sample_video: unknown option '" << name << "'\n" << kUsage;
            return 2;
        }
    }
    try {
        const std::size_t frames = overlay::writeSampleVideo(settings);
        std::cerr << "qvar_make_sample_video: wrote " << frames << " frames to " << settings.out << "\n";
        for (const auto& [mp4, withDroneAngles] : {std::pair<const std::string&, bool>{drone, true},
                                                   {droneGimbalOnly, false}}) {
            if (mp4.empty()) continue;
            overlay::writeDroneSample(settings.out, settings.flight, settings.framesPerSecond, settings.size,
                                      frames, withDroneAngles, mp4, subtitlePath(mp4));
            std::cerr << "qvar_make_sample_video: wrote " << mp4 << " and " << subtitlePath(mp4) << "\n";
        }
        return 0;
    } catch (const overlay::InputError& error) {
        std::cerr << "qvar_make_sample_video: error: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "qvar_make_sample_video: error: " << error.what() << "\n";
        return 1;
    }
}
