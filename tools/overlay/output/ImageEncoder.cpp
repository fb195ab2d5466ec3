/*
 * Encodes images in parallel yet writes them in the order they came. write queues a job, a worker
 * claims the first unstarted one and fills in its bytes or its error, and drain, on the calling
 * thread, takes finished jobs off the front and passes them to the sink. One mutex guards the
 * queue and one condition variable signals every change of it. With a single encoder there are no
 * workers, and write does it all itself.
 */
#include "overlay/output/ImageEncoder.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace overlay {
namespace {

std::size_t encoderCount(std::size_t asked) {
    if (asked != 0) return asked;
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1. Sixteen
    // processors give 4; a count asked for outright is not capped.
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::min(processors, ImageEncoder::kMostEncoders);
}

std::vector<unsigned char> png(const std::string& name, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    bool encoded = false;
    try {
        encoded = cv::imencode(".png", image, bytes);
    } catch (const cv::Exception&) {
        // OpenCV reports failure by an exception or by returning false; both end in the one error
        // that names the image.
        encoded = false;
    }
    if (!encoded) throw std::runtime_error(name + ": cannot encode the image");
    return bytes;
}

}  // namespace

ImageEncoder::ImageEncoder(OutputFolder& out, std::size_t encoders)
    : ImageEncoder([&out](const std::string& name,
                          const std::vector<unsigned char>& bytes) { out.writeEncoded(name, bytes); },
                   encoders,
                   [&out](const std::string& name, const cv::Mat& image) { return out.encoded(name, image); }) {}

ImageEncoder::ImageEncoder(Sink sink, std::size_t encoders, Encode encode)
    : sink_(std::move(sink)),
      encode_(encode ? std::move(encode) : Encode(png)),
      encoders_(encoderCount(encoders)),
      inFlight_(encoders_ * kInFlightPerEncoder) {
    if (encoders_ > 1) {
        workers_.reserve(encoders_);
        for (std::size_t k = 0; k < encoders_; ++k) {
            workers_.emplace_back([this] { runEncoder(); });
        }
    }
}

ImageEncoder::~ImageEncoder() {
    {
        // Set under the mutex so that a worker between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void ImageEncoder::write(const std::string& name, const cv::Mat& image) {
    if (workers_.empty()) {
        sink_(name, encode_(name, image));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Job job;
        job.name = name;
        // Copies only the matrix header; the pixels are shared with the caller.
        job.image = image;
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    drain(inFlight_);
}

void ImageEncoder::finish() {
    // With keep at 1, drain returns only once the queue is empty.
    if (!workers_.empty()) drain(1);
}

void ImageEncoder::drain(std::size_t keep) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Wait for the oldest image while too many are in flight; write
            // those at the front that are done either way.
            changed_.wait(lock, [&] { return jobs_.empty() || jobs_.front().done || jobs_.size() < keep; });
            // The wait also ends when the queue is short enough though its front is unfinished.
            // With 2 encoders the limit is 4: the fourth queued image waits for the oldest, the
            // third does not.
            if (jobs_.empty() || !jobs_.front().done) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        changed_.notify_all();
        // The failed job has already left the queue, and the images before it have been written.
        if (job.error) std::rethrow_exception(job.error);
        sink_(job.name, job.png);
    }
}

void ImageEncoder::runEncoder() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto next = jobs_.end();
        changed_.wait(lock, [&] {
            next = std::find_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.started; });
            return stopping_ || next != jobs_.end();
        });
        if (stopping_) return;
        // A deque keeps its elements in place while others are added at the
        // back or taken from the front, and this one is not taken before it
        // is done.
        Job& job = *next;
        job.started = true;
        const cv::Mat image = job.image;
        const std::string name = job.name;
        // Encoding runs unlocked, on copies of the name and matrix header, so other workers and
        // the caller can go on.
        lock.unlock();
        std::vector<unsigned char> bytes;
        std::exception_ptr error;
        try {
            bytes = encode_(name, image);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        job.png = std::move(bytes);
        job.error = error;
        job.done = true;
        job.image.release();
        changed_.notify_all();
    }
}

}  // namespace overlay
