#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "overlay/output/OutputFolder.h"

namespace overlay {

/// Encodes a run's images as PNG on worker threads and writes them into the
/// output folder in the order they were handed over. At most `inFlight`
/// images wait or are being encoded at any time, so memory stays at a few
/// frames however long the run. With one encoder the images are encoded on
/// the calling thread, each before write returns.
///
/// Thread-safety: one thread calls write and finish; the workers only encode.
class ImageEncoder {
public:
    /// Where the encoded images go, in order: (name, bytes of the PNG file).
    using Sink = std::function<void(const std::string&, const std::vector<unsigned char>&)>;
    /// Encodes one image (name, image) into the bytes of its file; called on
    /// the encoder threads.
    using Encode = std::function<std::vector<unsigned char>(const std::string&, const cv::Mat&)>;

    /// Writes into `out` with `encoders` threads (0: one per processor, at
    /// most kMostEncoders).
    ImageEncoder(OutputFolder& out, std::size_t encoders);
    /// Hands the images encoded by `encode` (cv::imencode as PNG when empty)
    /// to `sink` on the thread that calls write and finish.
    ImageEncoder(Sink sink, std::size_t encoders, Encode encode = {});
    /// Waits for the images being encoded (and writes none of them).
    ~ImageEncoder();
    ImageEncoder(const ImageEncoder&) = delete;
    ImageEncoder& operator=(const ImageEncoder&) = delete;

    /// Most encoder threads chosen when none is asked for.
    static constexpr std::size_t kMostEncoders = 4;
    /// Images that may wait or be encoded, per encoder thread.
    static constexpr std::size_t kInFlightPerEncoder = 2;

    /// Hands `image` over to be written as `name`; it must not be changed
    /// afterwards. Writes the images before it that are done; waits while
    /// too many are in flight. Throws std::runtime_error when an image cannot
    /// be encoded or written.
    void write(const std::string& name, const cv::Mat& image);

    /// Writes every image handed over; throws as write does.
    void finish();

    /// The number of encoder threads.
    std::size_t encoders() const { return encoders_; }

private:
    struct Job {
        std::string name;
        cv::Mat image;
        std::vector<unsigned char> png;
        bool started = false;
        bool done = false;
        std::exception_ptr error;
    };

    // The body of an encoder thread.
    void runEncoder();
    // Writes the finished images at the front, in order; first waits, while
    // `keep` or more are in flight, for the oldest to be done.
    void drain(std::size_t keep);

    Sink sink_;
    Encode encode_;
    std::size_t encoders_;
    std::size_t inFlight_;
    std::mutex mutex_;  // guards jobs_ and stopping_
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace overlay
