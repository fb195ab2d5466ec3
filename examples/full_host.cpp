// A host that uses the whole host-side interface: the library's diagnostic
// lines routed to its own log, the camera described in memory, telemetry
// records built with the encoder, and each frame's fate learnt from the
// engine's companion. It checks what it sees and exits with 1 on the first
// surprise, so that it also serves as a test of the installed package.
//
//   full_host DATASET
//
// Its standard output holds only its own lines: the library writes none
// there while the sink is installed, and leaves the stream's format alone.

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"
#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/Diagnostics.h"
#include "qv_ar_engine/EngineConstants.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Telemetry.h"

namespace {

// The host's own log of the library's lines; the sink may be called from
// the engines' threads.
class Log {
public:
    void add(std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

void check(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error("unexpected: " + what + "\n");
    }
}

// 300 m above the sample town, looking down, with the given roll and gimbal
// pitch (degrees).
qvar::TelemetryRecord telemetry(double roll, double gimbalPitch) {
    qvar::TelemetryValues values;
    values.latitude = 47.2685;
    values.longitude = 11.3935;
    values.altitude = 380.0;
    values.groundHeight = 30.0;
    values.fieldOfView = 73.7;
    values.platformRoll = roll;
    values.gimbalPitch = gimbalPitch;
    const std::optional<qvar::TelemetryRecord> record = qvar::encodeTelemetryRecord(values);
    check(record.has_value(), "a record that cannot hold ordinary values");
    return *record;
}

// The sample's 1080p camera, in memory.
qvar::CameraSettings camera() {
    qvar::CameraSettings settings;
    settings.image = qvar::CameraSettings::Image{1920, 1080};
    settings.sensor = qvar::CameraSettings::Sensor{6.17, 3.47, 73.7};
    return settings;
}

struct Frame {
    qvar::PixelPoints points;
    qvar::PixelPolylines lines, zonesA, zonesB;
};

void run(const std::string& dataset, Log& log) {
    // Past the encoder's range: refused, not wrapped or clipped.
    qvar::TelemetryValues beyond;
    beyond.platformYaw = 200.0;
    check(!qvar::encodeTelemetryRecord(beyond).has_value(), "an encoded yaw of 200 degrees");

    std::shared_ptr<qvar::ArEngine> engine = qvar::create2dArEngine(dataset, camera());
    qvar::ArEngineCompanion* companion = qvar::arEngineCompanion(engine.get());
    check(companion != nullptr, "an engine without companion");
    Frame frame;
    check(!engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry(0, -90), frame.points, frame.lines,
                                frame.zonesA, frame.zonesB),
          "a frame taken before start");
    check(companion->lastFrame().status == qvar::FrameStatus::kNotStarted, "the status before start");

    engine->start(true);
    check(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry(0, -90), frame.points, frame.lines,
                               frame.zonesA, frame.zonesB),
          "a level frame refused");
    check(companion->lastFrame().status == qvar::FrameStatus::kAccepted, "a level frame without overlay");
    check(!frame.lines.empty() && !frame.lines[0].empty(), "no lines below the camera");

    // Snap the first line's first vertex to a box around it.
    engine->setTargetSnapping(true);
    const cv::Point vertex = frame.lines[0][0];
    check(engine->setTargets({cv::Rect(vertex.x - 5, vertex.y - 5, 10, 10)}), "targets refused");
    check(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry(0, -90), frame.points, frame.lines,
                               frame.zonesA, frame.zonesB),
          "a snapped frame refused");

    // Banked beyond the roll limit with the gimbal ahead: taken, no overlay.
    Frame banked;
    check(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry(qvar::kRollLimitDegrees + 8.0, -90),
                               banked.points, banked.lines, banked.zonesA, banked.zonesB),
          "a banked frame refused at intake");
    const qvar::FrameReport report = companion->lastFrame();
    check(report.status == qvar::FrameStatus::kBanked, std::string("banked frame: ") +
                                                           qvar::frameStatusName(report.status));
    check(banked.lines.empty(), "collections filled for a banked frame");
    engine->stop();

    // The worker's callback learns the same for its frame.
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<qvar::FrameStatus> inCallback;
    engine->setResultCallback([&](void*&, cv::Mat&, qvar::PixelPoints&, qvar::PixelPolylines&,
                                  qvar::PixelPolylines&, qvar::PixelPolylines&) {
        std::lock_guard<std::mutex> lock(mutex);
        inCallback = companion->lastFrame().status;
        reported.notify_all();
    });
    engine->start(false);
    check(engine->pushFrame(nullptr, 0, 1920, 1080, telemetry(0, 0)), "a frame the worker refused");
    {
        std::unique_lock<std::mutex> lock(mutex);
        reported.wait(lock, [&] { return inCallback.has_value(); });
    }
    check(*inCallback == qvar::FrameStatus::kOffNadir, "a frame at the horizon in the callback");
    engine->stop();

    // The marker engine from the same settings value.
    std::shared_ptr<qvmarker::MarkerEngine> markers = qvmarker::createMarkerEngine(camera());
    qvmarker::Vertex3 ground{};
    markers->locatePixel(nullptr, 1920, 1080, telemetry(0, -90), cv::Point(960, 540), ground);
    check(ground.z > 30.0 && ground.z < 30.0 + qvar::kGroundPlaneHeightMetres + 1.0, "the frame centre's height");
    qvmarker::PixelPoints pixels;
    qvmarker::PixelPolylines linesA, linesB;
    markers->computeMarkers(nullptr, 1920, 1080, telemetry(0, -90), {ground}, {}, {}, pixels, linesA, linesB);
    check(pixels.size() == 1, "one pixel per point marker");

    const std::vector<std::string> lines = log.lines();
    bool groundPoint = false;
    bool version = false;
    for (const std::string& line : lines) {
        groundPoint = groundPoint || line.rfind("gp:", 0) == 0;
        version = version || line.rfind("version:", 0) == 0;
    }
    check(version && groundPoint, "the library's lines in the host's log");
    std::cout << "library lines routed: " << lines.size() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: full_host DATASET\n";
        return 2;
    }
    Log log;
    qvar::setDiagnosticSink([&log](std::string_view line) { log.add(line); });
    try {
        run(argv[1], log);
    } catch (const std::exception& error) {
        std::cerr << "full_host: " << error.what();
        return 1;
    }
    qvar::setDiagnosticSink(nullptr);
    // The stream's format is the host's own: snapping switched nothing.
    std::cout << 1.5 << "\n";
    return 0;
}
