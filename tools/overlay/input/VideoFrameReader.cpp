/*
 * Runs the decoding loop on its own thread and passes frames through a mutex-guarded queue to the
 * thread calling pop. The loop fills the queue through push until the input ends, throws or the
 * queue is closed by join. One condition variable signals changes in both directions.
 */
#include "overlay/input/VideoFrameReader.h"

#include <iterator>
#include <utility>

namespace overlay {
namespace {

std::size_t pictureBytes(const VideoFrame& frame) { return frame.image.total() * frame.image.elemSize(); }

}  // namespace

VideoFrameReader::VideoFrameReader(VideoInput& input, std::atomic<bool>& stop) : input_(input), stop_(stop) {
    thread_ = std::thread([this] { read(); });
}

VideoFrameReader::~VideoFrameReader() { join(); }

void VideoFrameReader::join() {
    // Set before closing the queue, so that a reader busy inside the input is interrupted, while
    // closed_ wakes one waiting in push for room.
    stop_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void VideoFrameReader::read() {
    try {
        VideoFrame frame;
        // Once stopped, the input ends and hands out what it holds.
        while (input_.next(frame)) {
            // Once a live input has ended, its remaining frames wait for room like a file's, so
            // none is dropped.
            if (!push(std::move(frame), input_.live() && !input_.ended())) break;
            frame = VideoFrame();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        error_ = std::current_exception();
        changed_.notify_all();
    }
}

bool VideoFrameReader::push(VideoFrame&& frame, bool live) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (live) {
        const std::size_t bytes = pictureBytes(frame);
        // 1920x1080 BGR pictures take 6,220,800 bytes: 43 fit, the 44th evicts the oldest. An
        // empty queue accepts even a picture above the limit.
        while (!frames_.empty() && bytes_ + bytes > kLiveBytesInFlight) {
            std::vector<KlvPacket> klv = std::move(frames_.front().klv);
            const std::size_t droppedBefore = frames_.front().droppedBefore;
            bytes_ -= pictureBytes(frames_.front());
            frames_.pop_front();
            VideoFrame& next = frames_.empty() ? frame : frames_.front();
            // Goes in front of the next frame's own packets to keep reading order.
            next.klv.insert(next.klv.begin(), std::make_move_iterator(klv.begin()), std::make_move_iterator(klv.end()));
            next.droppedBefore += droppedBefore + 1;
            ++dropped_;
        }
    } else {
        changed_.wait(lock, [this] { return closed_ || frames_.size() < kFileFramesInFlight; });
    }
    if (closed_) return false;
    bytes_ += pictureBytes(frame);
    frames_.push_back(std::move(frame));
    changed_.notify_all();
    return true;
}

VideoFrameReader::Pop VideoFrameReader::pop(VideoFrame& frame, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return ended_ || !frames_.empty(); })) return Pop::kWaiting;
    // Queued frames come out first; only then does the error or end show.
    if (frames_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return Pop::kEnd;
    }
    frame = std::move(frames_.front());
    // Measured on the moved-to frame, as the queue's front no longer holds the picture.
    bytes_ -= pictureBytes(frame);
    frames_.pop_front();
    changed_.notify_all();
    return Pop::kFrame;
}

std::size_t VideoFrameReader::dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace overlay
