#pragma once

// Drawing a frame in horizontal bands on a few threads.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace overlay {

/// The rows [start, end) of band `band` of `count` bands over `rows` rows:
/// bands of equal height (to `unit` rows: every band but the last starts and
/// ends on a multiple of unit), top to bottom.
cv::Range bandRows(int rows, std::size_t count, std::size_t band, int unit = 1);

/// A small pool of threads, owned by a run, that draws frames band by band.
/// Each band is drawn onto a canvas of the whole frame's size whose rows of
/// that band are the frame's, and only those rows are copied back: a
/// primitive is drawn, and clipped, exactly as on the whole frame, so the
/// pixels at the seams equal those of one band, whatever OpenCV's clipping
/// does. The caller keeps each band's drawing to the primitives that reach
/// its rows; drawing order within a band is the caller's.
///
/// Thread-safety: one thread calls draw at a time; the draw function runs on
/// the pool's threads and the calling one, one band per call, concurrently.
class DrawingBands {
public:
    /// The band function: draws band `band` of the frame (its rows are
    /// bandRows(canvas.rows, bands(canvas.rows, unit), band, unit), for the
    /// unit draw was given) onto `canvas`, a picture of the frame's size.
    using DrawBand = std::function<void(cv::Mat& canvas, std::size_t band)>;

    /// Draws on `threads` threads, the calling one included (0: one per
    /// processor the process may run on, at most kMostThreads).
    explicit DrawingBands(std::size_t threads = 0);
    /// Waits for the workers to end.
    ~DrawingBands();
    DrawingBands(const DrawingBands&) = delete;
    DrawingBands& operator=(const DrawingBands&) = delete;

    /// Most threads chosen when none is asked for.
    static constexpr std::size_t kMostThreads = 8;
    /// Bands per thread, so that a band dense with lines does not keep the
    /// others waiting.
    static constexpr std::size_t kBandsPerThread = 4;

    std::size_t threads() const { return threads_; }
    /// The number of bands a frame of `rows` rows is drawn in, in bands of
    /// whole units of `unit` rows (1 with one thread; never more than the
    /// units).
    std::size_t bands(int rows, int unit = 1) const;

    /// Draws every band of `image` (8-bit, any channels) through drawBand and
    /// returns when all are drawn. With one band drawBand draws onto the
    /// image itself. Rethrows the first exception a band threw (the image's
    /// rows of the other bands are then drawn or left as they were).
    void draw(cv::Mat& image, const DrawBand& drawBand, int unit = 1);

private:
    // Draws bands while any is left; `canvas` is the thread's own.
    void drawBands(cv::Mat& canvas);
    void runWorker(std::size_t worker);

    std::size_t threads_;
    std::vector<std::thread> workers_;
    std::vector<cv::Mat> canvases_;  // one per thread, the calling one's first
    std::mutex mutex_;  // guards the job below, generation_, stopping_ and the band counters
    std::condition_variable started_;
    std::condition_variable finished_;
    std::size_t generation_ = 0;  // counts the frames handed over
    bool stopping_ = false;
    cv::Mat* image_ = nullptr;
    const DrawBand* drawBand_ = nullptr;
    std::size_t bandCount_ = 0;
    int unit_ = 1;
    std::size_t nextBand_ = 0;
    std::size_t bandsDone_ = 0;
    std::size_t workersBusy_ = 0;
    std::exception_ptr error_;
};

}  // namespace overlay
