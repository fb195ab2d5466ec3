#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "marker/InputGeodeticInfo.h"
#include "marker/MarkerCalculator.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Records.h"

namespace qvmarker {

/// The marker engine: telemetry filters, the calculator, the input queue of
/// the asynchronous path with its worker thread, and the split of synchronous
/// computations into parts that run on the library's poller pool.
///
/// Thread-safety: the MarkerEngine operations are called from host threads
/// (frame operations one at a time, since they share `filters`). The worker
/// runs WorkerState::run() on the state it shares with the engine.
/// geo_infos_mutex guards _input_geo_infos, `running` and `stopRequested`;
/// the worker holds it from taking an input until the input's callback has
/// returned, so stop and the destructor, when they run inside the callback,
/// already hold it.
class RuvuvoruduMarker : public MarkerEngine {
public:
    /// Reads the camera settings file. Throws std::invalid_argument when GDAL
    /// reports an error reading it.
    explicit RuvuvoruduMarker(const std::string& settingsPath);
    /// The same with the camera described by `settings`.
    explicit RuvuvoruduMarker(const qvar::CameraSettings& settings);
    ~RuvuvoruduMarker() override;

    bool locatePixel(void* data, int width, int height, const TelemetryRecord& telemetry,
                     const cv::Point& pixel, Vertex3& position) override;
    bool inputData(void* data, int width, int height, const TelemetryRecord& telemetry,
                   const MarkerPoints& points, const MarkerPolylines& linesA,
                   const MarkerPolylines& linesB) override;
    bool computeMarkers(void* data, int width, int height, const TelemetryRecord& telemetry,
                        const MarkerPoints& points, const MarkerPolylines& linesA,
                        const MarkerPolylines& linesB, PixelPoints& outPoints,
                        PixelPolylines& outLinesA, PixelPolylines& outLinesB) override;
    bool start() override;
    bool stop() override;
    void setResultCallback(MarkerResultCallback callback) override;

    /// Number of parts a computation is split into, by the length of its
    /// longest marker list: one part per three elements, at least 1 and at
    /// most MarkerCalculator::kMaxParts.
    static std::size_t partCountFor(std::size_t pointCount, std::size_t linesACount,
                                    std::size_t linesBCount);

    /// Part `part` of `partCount` of every list: the index ranges
    /// [n * part / partCount, n * (part + 1) / partCount) for each list length
    /// n. The parts of one computation tile every list.
    static MarkerRanges partRanges(std::size_t part, std::size_t partCount, std::size_t pointCount,
                                   std::size_t linesACount, std::size_t linesBCount);

    /// Vertices (points and polyline vertices of the three lists) from which
    /// computeMarkers hands all parts but the last to the pool; a smaller call
    /// computes its parts on the calling thread, one after the other, with
    /// the same ranges and the same lines printed. 64000 unless changed.
    static std::size_t minVerticesToDispatch();
    /// Changes minVerticesToDispatch for the whole process (0: every split
    /// call goes to the pool, as tests of the pool's concurrency need).
    static void setMinVerticesToDispatch(std::size_t vertices);

private:
    // What the engine shares with its worker thread. The worker holds it for
    // as long as it runs, so that an engine released on the worker thread
    // (its last reference dropped inside the callback) leaves the worker a
    // valid state to end with.
    struct WorkerState {
        std::shared_ptr<MarkerCalculator> calculator;
        MarkerResultCallback resultCallback;
        bool running = true;
        bool stopRequested = false;
        std::deque<std::shared_ptr<InputGeodeticInfo>> _input_geo_infos;
        // Guards _input_geo_infos, running and stopRequested.
        std::mutex geo_infos_mutex;
        // Wakes the worker for a new input or for stopping.
        std::condition_variable geo_infos_cond;
        // Set by stop before it waits for geo_infos_mutex, so that the worker
        // ends after the input it is computing instead of winning the lock
        // again and again while inputs are queued. Cleared by start.
        std::atomic<bool> stopPending{false};

        // The worker loop: computes queued inputs oldest first and reports
        // each through the callback, until `running` is cleared.
        void run();
        // Computes one input and hands its pixels to the callback. Worker,
        // with geo_infos_mutex held.
        void processInput(InputGeodeticInfo& input);
        // Ends the worker from inside its own callback, where this thread
        // already holds geo_infos_mutex.
        void stopFromWorker();
    };

    // A worker has been started and not yet waited for. Host thread.
    bool workerRunning() const;
    // Whether the calling thread is this engine's worker (only the callback
    // runs host code there, with geo_infos_mutex held).
    bool onWorkerThread() const;

    qvar::TelemetryFilters filters;
    std::shared_ptr<std::thread> worker;
    std::shared_ptr<MarkerCalculator> calculator;
    std::shared_ptr<WorkerState> state;

    // Result collections of a synchronous computation.
    struct ResultCollections {
        PixelPoints points;
        PixelPolylines linesA;
        PixelPolylines linesB;
    };
    // What the host's collections held before the last computeMarkers: the
    // storage in which the next call assembles its results.
    ResultCollections spareResults;
    // Held by the computeMarkers call that uses spareResults.
    std::mutex spareResultsMutex;
};

}  // namespace qvmarker
