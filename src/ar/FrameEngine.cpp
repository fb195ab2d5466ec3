#include "ar/FrameEngine.h"

#include <limits>

namespace qvar {

FrameEngine::FrameEngine() : filters(makeTelemetryFilters()) {}

void FrameEngine::enable() { enabled = true; }

void FrameEngine::disable() { enabled = false; }

std::shared_ptr<InputFrame> FrameEngine::take(void* data, int32_t width, int32_t height,
                                              const TelemetryRecord& telemetry) {
    // A refused frame is neither counted nor converted: the filters see only
    // the telemetry of taken frames.
    if (!enabled) {
        return nullptr;
    }
    const int32_t n = offered;
    offered = n == std::numeric_limits<int32_t>::max() ? 0 : n + 1;
    if (decimation > 1 && n % decimation != 0) {
        return nullptr;
    }

    geoInfos.push_back(toGeoInfo(telemetry, filters));
    if (depth < 1) {
        // No frame is ever made; keeping the records would only grow the line.
        geoInfos.clear();
        return nullptr;
    }
    // Only a depth lowered after records were buffered leaves more than depth
    // of them; the oldest ones can never be paired any more.
    while (geoInfos.size() > static_cast<std::size_t>(depth)) {
        geoInfos.pop_front();
    }
    if (geoInfos.size() != static_cast<std::size_t>(depth)) {
        return nullptr;
    }

    auto frame = std::make_shared<InputFrame>();
    frame->data = data;
    frame->width = width;
    frame->height = height;
    frame->geo = geoInfos.front();
    geoInfos.pop_front();
    return frame;
}

bool FrameEngine::pushFrame(void* data, int32_t width, int32_t height, const TelemetryRecord& telemetry) {
    std::shared_ptr<InputFrame> frame = take(data, width, height, telemetry);
    if (!frame) {
        return false;
    }
    std::lock_guard<std::mutex> lock(queueMutex);
    frames.push_back(std::move(frame));
    queueCondition.notify_one();
    return true;
}

bool FrameEngine::makeFrame(void* data, int32_t width, int32_t height, const TelemetryRecord& telemetry,
                            std::shared_ptr<InputFrame>& frame) {
    std::shared_ptr<InputFrame> made = take(data, width, height, telemetry);
    if (!made) {
        return false;
    }
    frame = std::move(made);
    return true;
}

}  // namespace qvar
