/*
 * Draws an image in horizontal bands shared between the calling thread and a pool of waiting
 * workers. draw publishes one job under the mutex and raises a generation number; each thread then
 * takes band indices from a common counter until none are left. A band is drawn on the thread's
 * own canvas and its rows are copied back, so threads never write to each other's rows. The pool
 * holds a single job, so calls to draw on one object must not overlap.
 */
#include "overlay/draw/DrawingBands.h"

#include <sched.h>

#include <algorithm>

namespace overlay {
namespace {

// The processors this process may run on (its affinity, as taskset sets it).
std::size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // Used when the affinity query fails; hardware_concurrency may return 0, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The kMostThreads cap applies to the automatic choice (0); an explicit count is taken as given.
std::size_t threadCount(std::size_t asked) {
    if (asked != 0) return asked;
    return std::min(usableProcessors(), DrawingBands::kMostThreads);
}

}  // namespace

// Cuts fall on multiples of unit, and a band's end uses the same formula as the next one's start,
// so there are no gaps or overlaps. With 100 rows, 3 bands and unit 8 there are 13 units, giving
// rows 0-32, 32-64 and 64-100, ends excluded.
cv::Range bandRows(int rows, std::size_t count, std::size_t band, int unit) {
    const long long step = std::max(unit, 1);
    const long long units = (static_cast<long long>(rows) + step - 1) / step;
    const long long n = static_cast<long long>(std::max<std::size_t>(count, 1));
    const long long k = static_cast<long long>(band);
    const long long start = std::min<long long>(rows, k * units / n * step);
    const long long end = std::min<long long>(rows, (k + 1) * units / n * step);
    return {static_cast<int>(start), static_cast<int>(end)};
}

DrawingBands::DrawingBands(std::size_t threads) : threads_(threadCount(threads)), canvases_(threads_) {
    // The thread that calls draw is the remaining one and uses canvas 0.
    workers_.reserve(threads_ - 1);
    for (std::size_t worker = 1; worker < threads_; ++worker) {
        workers_.emplace_back([this, worker] { runWorker(worker); });
    }
}

DrawingBands::~DrawingBands() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a worker between its check and its sleep can't miss the
        // wake-up.
        stopping_ = true;
    }
    started_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::size_t DrawingBands::bands(int rows, int unit) const {
    const long long step = std::max(unit, 1);
    const long long units = (static_cast<long long>(rows) + step - 1) / step;
    if (threads_ <= 1 || units <= 1) return 1;
    // No more bands than units, so that none is empty.
    return std::min(threads_ * kBandsPerThread, static_cast<std::size_t>(units));
}

void DrawingBands::draw(cv::Mat& image, const DrawBand& drawBand, int unit) {
    const std::size_t count = bands(image.rows, unit);
    if (count <= 1) {
        // Here the callback draws straight into the image, without a canvas.
        drawBand(image, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        image_ = &image;
        drawBand_ = &drawBand;
        bandCount_ = count;
        unit_ = unit;
        nextBand_ = 0;
        bandsDone_ = 0;
        error_ = nullptr;
        ++generation_;
    }
    started_.notify_all();
    drawBands(canvases_[0]);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting for busy workers as well as finished bands ensures that none is still inside
        // drawBands when the job is cleared.
        finished_.wait(lock, [this] { return bandsDone_ == bandCount_ && workersBusy_ == 0; });
        image_ = nullptr;
        drawBand_ = nullptr;
        // A worker waking after this point sees 0 >= 0 in drawBands and leaves before touching the
        // null pointers.
        bandCount_ = 0;
        nextBand_ = 0;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

void DrawingBands::drawBands(cv::Mat& canvas) {
    for (;;) {
        std::size_t band = 0;
        std::size_t count = 0;
        int unit = 1;
        cv::Mat* image = nullptr;
        const DrawBand* drawBand = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (nextBand_ >= bandCount_) return;
            band = nextBand_++;
            count = bandCount_;
            unit = unit_;
            image = image_;
            drawBand = drawBand_;
        }
        try {
            const cv::Range rows = bandRows(image->rows, count, band, unit);
            // The canvas has the full image size, so drawing keeps image coordinates. Rows outside
            // the band may hold old content and are not copied back.
            if (canvas.size() != image->size() || canvas.type() != image->type()) {
                canvas.create(image->size(), image->type());
            }
            cv::Mat canvasRows = canvas.rowRange(rows);
            image->rowRange(rows).copyTo(canvasRows);
            (*drawBand)(canvas, band);
            cv::Mat imageRows = image->rowRange(rows);
            canvasRows.copyTo(imageRows);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The first exception is kept for draw to rethrow, while the other bands still run.
            if (!error_) error_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Failed bands count too, otherwise draw would wait forever.
            ++bandsDone_;
        }
        finished_.notify_all();
    }
}

void DrawingBands::runWorker(std::size_t worker) {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations lets a worker notice a job announced while it was still busy,
            // and keeps it from joining the same job twice.
            started_.wait(lock, [this, seen] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            ++workersBusy_;
        }
        drawBands(canvases_[worker]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --workersBusy_;
        }
        finished_.notify_all();
    }
}

}  // namespace overlay
