#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "overlay/input/VideoInput.h"

namespace overlay {

/// A video's frames decoded on a reader thread of their own, handed to the
/// run's thread in order. A file's reader waits for room (at most
/// kFileFramesInFlight frames decoded ahead). A live stream's reader never
/// waits: it keeps up to kLiveBytesInFlight bytes of pictures, enough for the
/// burst a stream delivers once its probing ends and the engine loads; only
/// beyond that the oldest frame makes room and is counted as dropped (its
/// metadata goes on with the next). Stopped and joined by its destructor.
class VideoFrameReader {
public:
    static constexpr std::size_t kFileFramesInFlight = 4;
    static constexpr std::size_t kLiveBytesInFlight = std::size_t{256} << 20;

    /// Starts reading input, which outlives the reader, as does stop: the
    /// flag the input's interrupt check reads, set to end the input.
    VideoFrameReader(VideoInput& input, std::atomic<bool>& stop);
    ~VideoFrameReader();
    VideoFrameReader(const VideoFrameReader&) = delete;
    VideoFrameReader& operator=(const VideoFrameReader&) = delete;

    enum class Pop { kFrame, kEnd, kWaiting };

    /// A frame, the end, or nothing yet after waiting for timeout. Rethrows
    /// the reader's error.
    Pop pop(VideoFrame& frame, std::chrono::milliseconds timeout);

    /// Asks the input to end: a live stream then hands out what it holds.
    void stop() { stop_ = true; }
    bool stopping() const { return stop_; }

    /// Ends reading and waits for the reader; its counters are then final.
    void join();

    /// Frames of a live stream dropped because the run fell behind.
    std::size_t dropped();

private:
    void read();
    bool push(VideoFrame&& frame, bool live);

    VideoInput& input_;
    std::atomic<bool>& stop_;
    std::mutex mutex_;  // guards every member below
    std::condition_variable changed_;
    std::deque<VideoFrame> frames_;
    std::size_t bytes_ = 0;
    bool ended_ = false;
    bool closed_ = false;
    std::exception_ptr error_;
    std::size_t dropped_ = 0;
    std::thread thread_;
};

}  // namespace overlay
