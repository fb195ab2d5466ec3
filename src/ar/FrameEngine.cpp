#include "ar/FrameEngine.h"

#include <limits>
#include <utility>

namespace qvar {

FrameEngine::FrameEngine() : filters_(makeTelemetryFilters()) {}

void FrameEngine::enable() { enabled_.store(true); }

void FrameEngine::disable() { enabled_.store(false); }

std::shared_ptr<InputFrame> FrameEngine::take(void* data, int32_t width, int32_t height,
                                              const TelemetryRecord& telemetry) {
    // A refused frame is neither counted nor converted: the filters see only
    // the telemetry of taken frames.
    if (!enabled()) {
        return nullptr;
    }
    const int32_t n = offered_;
    offered_ = n == std::numeric_limits<int32_t>::max() ? 0 : n + 1;
    if (decimation_ > 1 && n % decimation_ != 0) {
        return nullptr;
    }

    geoInfos_.push_back(toGeoInfo(telemetry, filters_));
    if (depth_ < 1) {
        // No frame is ever made; keeping the records would only grow the line.
        geoInfos_.clear();
        return nullptr;
    }
    // Only a depth lowered after records were buffered leaves more than depth
    // of them; the oldest ones can never be paired any more.
    while (geoInfos_.size() > static_cast<std::size_t>(depth_)) {
        geoInfos_.pop_front();
    }
    if (geoInfos_.size() != static_cast<std::size_t>(depth_)) {
        return nullptr;
    }

    auto frame = std::make_shared<InputFrame>();
    frame->data = data;
    frame->width = width;
    frame->height = height;
    frame->geo = geoInfos_.front();
    geoInfos_.pop_front();
    return frame;
}

std::shared_ptr<InputFrame> FrameEngine::queueFrame(void* data, int32_t width, int32_t height,
                                                    const TelemetryRecord& telemetry) {
    // Only the host's thread queues frames, so room seen here stays: the
    // worker can only make more of it.
    if (!enabled() || !hasRoom()) {
        return nullptr;
    }
    std::shared_ptr<InputFrame> frame = take(data, width, height, telemetry);
    if (!frame || !push(frame)) {
        return nullptr;
    }
    return frame;
}

bool FrameEngine::pushFrame(void* data, int32_t width, int32_t height, const TelemetryRecord& telemetry) {
    return queueFrame(data, width, height, telemetry) != nullptr;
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

bool FrameEngine::hasRoom() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return !closed_ && frames_.size() < kQueueCapacity;
}

bool FrameEngine::push(std::shared_ptr<InputFrame> frame) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (closed_ || frames_.size() >= kQueueCapacity) {
            return false;
        }
        frames_.push_back(std::move(frame));
    }
    queueCondition_.notify_one();
    return true;
}

std::shared_ptr<InputFrame> FrameEngine::waitPop() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    queueCondition_.wait(lock, [this] { return closed_ || !frames_.empty(); });
    if (closed_) {
        return nullptr;
    }
    std::shared_ptr<InputFrame> frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

std::deque<std::shared_ptr<InputFrame>> FrameEngine::close() {
    std::deque<std::shared_ptr<InputFrame>> released;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        closed_ = true;
        released.swap(frames_);
    }
    queueCondition_.notify_all();
    return released;
}

void FrameEngine::open() {
    std::deque<std::shared_ptr<InputFrame>> released;
    std::lock_guard<std::mutex> lock(queueMutex_);
    closed_ = false;
    released.swap(frames_);
}

bool FrameEngine::closed() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return closed_;
}

std::size_t FrameEngine::queuedFrames() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return frames_.size();
}

}  // namespace qvar
