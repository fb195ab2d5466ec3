#include "marker/RuvuvoruduMarker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <future>
#include <iostream>
#include <optional>
#include <utility>

#include "marker/MarkerDiagnostics.h"
#include "toolkit/Poller/EventPoller.h"
#include "toolkit/Poller/EventPollerPool.h"

namespace qvmarker {
namespace {

// Elements of the longest list per part of a split computation.
constexpr std::size_t kElementsPerPart = 3;

// Vertices (points and polyline vertices of all three lists) from which the
// parts of a call are handed to the pool; below, the calling thread computes
// them one after the other. Handing three parts over costs the caller about
// 60 us before its own part starts, and four parts at once run slower than
// one alone. Measured (BM_ComputeMarkers/N against BM_ComputeAll/N, 15-core
// AMD EPYC, medians of 7, interleaved): 12000 vertices 91 us split against
// 42 us on one thread, 24000: 118 against 84, 48000: 167 against 163, 96000:
// 232 against 332.
constexpr std::size_t kMinVerticesToDispatch = 64000;

std::atomic<std::size_t>& dispatchThreshold() {
    static std::atomic<std::size_t> vertices{kMinVerticesToDispatch};
    return vertices;
}

std::size_t vertexCount(const MarkerPoints& points, const MarkerPolylines& linesA,
                        const MarkerPolylines& linesB) {
    std::size_t count = points.size();
    for (const MarkerPolylines* lines : {&linesA, &linesB}) {
        for (const auto& line : *lines) {
            count += line.size();
        }
    }
    return count;
}

// How often a computeMarkers call that waits for a part of the pool looks
// whether the pool has stopped (process exit), to compute the part itself.
constexpr auto kStoppedPoolCheck = std::chrono::milliseconds(20);

// The worker state that the calling thread serves, on worker threads only.
thread_local const void* tServedWorkerState = nullptr;

std::string workerLine(const char* text) {
    std::string line(text);
    line.append(kReplacementPair);
    return line;
}

// Writes the line "i:<part>" of a part computed on the calling thread, text
// and line end in one write, without flushing it.
void writePartLine(std::size_t part) {
    std::array<char, 24> line{'i', ':'};
    const auto end = std::to_chars(line.data() + 2, line.data() + line.size() - 1, part).ptr;
    *end = '\n';
    toolkit::writeUnflushedDiagnosticLine(std::string_view(line.data(), static_cast<std::size_t>(end + 1 - line.data())));
}

// Where one list of n elements is cut between parts.
int32_t cut(std::size_t n, std::size_t part, std::size_t partCount) {
    const uint64_t count = static_cast<uint64_t>(n);
    return static_cast<int32_t>(count * static_cast<uint64_t>(part) / static_cast<uint64_t>(partCount));
}

}  // namespace

RuvuvoruduMarker::RuvuvoruduMarker(const std::string& settingsPath)
    : filters(qvar::makeTelemetryFilters()),
      calculator(std::make_shared<MarkerCalculator>(settingsPath)),
      state(std::make_shared<WorkerState>()) {
    state->calculator = calculator;
}

RuvuvoruduMarker::RuvuvoruduMarker(const qvar::CameraSettings& settings)
    : filters(qvar::makeTelemetryFilters()),
      calculator(std::make_shared<MarkerCalculator>(settings)),
      state(std::make_shared<WorkerState>()) {
    state->calculator = calculator;
}

RuvuvoruduMarker::~RuvuvoruduMarker() {
    if (onWorkerThread()) {
        // Released inside the callback: the worker cannot be waited for from
        // its own thread. It ends on its own once the callback returns, with
        // the state it shares (and releases, queued inputs included).
        state->stopFromWorker();
        worker->detach();
        return;
    }
    // Releasing the engine while its worker runs: end the worker first, as
    // stop does.
    if (workerRunning()) {
        RuvuvoruduMarker::stop();
    }
}

bool RuvuvoruduMarker::locatePixel(void* /*data*/, int width, int height,
                                   const TelemetryRecord& telemetry, const cv::Point& pixel,
                                   Vertex3& position) {
    const qvar::GeoInfo geo = qvar::toGeoInfo(telemetry, filters);
    position = calculator->pixelToGeodetic(geo, width, height, pixel);
    return true;
}

bool RuvuvoruduMarker::inputData(void* data, int width, int height, const TelemetryRecord& telemetry,
                                 const MarkerPoints& points, const MarkerPolylines& linesA,
                                 const MarkerPolylines& linesB) {
    writeDiagnosticLine("----------------------------begin input data");
    {
        // Only the worker takes inputs out, and the host makes one frame call
        // at a time: a queue with room now still has it below.
        std::lock_guard<std::mutex> lock(state->geo_infos_mutex);
        if (state->stopRequested || state->_input_geo_infos.size() >= kInputQueueCapacity) {
            return false;
        }
    }
    const qvar::GeoInfo geo = qvar::toGeoInfo(telemetry, filters);
    auto input = std::make_shared<InputGeodeticInfo>(
        InputGeodeticInfo{data, geo, width, height, points, linesA, linesB});
    std::size_t queued;
    {
        std::lock_guard<std::mutex> lock(state->geo_infos_mutex);
        state->_input_geo_infos.push_back(std::move(input));
        queued = state->_input_geo_infos.size();
    }
    writeDiagnosticLine("~~~~~~~~~~~~~~finish input data");
    writeDiagnosticLine("_input_geo_infos size:" + std::to_string(queued));
    state->geo_infos_cond.notify_all();
    writeDiagnosticLine("~~~~~~~~~~~~~~finish geo_infos_cond notify");
    return true;
}

std::size_t RuvuvoruduMarker::partCountFor(std::size_t pointCount, std::size_t linesACount,
                                           std::size_t linesBCount) {
    const std::size_t longest = std::max({pointCount, linesACount, linesBCount});
    const std::size_t parts = longest / kElementsPerPart;
    return std::clamp<std::size_t>(parts, 1, MarkerCalculator::kMaxParts);
}

std::size_t RuvuvoruduMarker::minVerticesToDispatch() {
    return dispatchThreshold().load(std::memory_order_relaxed);
}

void RuvuvoruduMarker::setMinVerticesToDispatch(std::size_t vertices) {
    dispatchThreshold().store(vertices, std::memory_order_relaxed);
}

MarkerRanges RuvuvoruduMarker::partRanges(std::size_t part, std::size_t partCount,
                                          std::size_t pointCount, std::size_t linesACount,
                                          std::size_t linesBCount) {
    return MarkerRanges{{cut(pointCount, part, partCount), cut(pointCount, part + 1, partCount)},
                        {cut(linesACount, part, partCount), cut(linesACount, part + 1, partCount)},
                        {cut(linesBCount, part, partCount), cut(linesBCount, part + 1, partCount)}};
}

bool RuvuvoruduMarker::computeMarkers(void* /*data*/, int width, int height,
                                      const TelemetryRecord& telemetry, const MarkerPoints& points,
                                      const MarkerPolylines& linesA, const MarkerPolylines& linesB,
                                      PixelPoints& outPoints, PixelPolylines& outLinesA,
                                      PixelPolylines& outLinesB) {
    const qvar::GeoInfo geo = qvar::toGeoInfo(telemetry, filters);
    const std::size_t partCount = partCountFor(points.size(), linesA.size(), linesB.size());

    // The first call of the process builds the pool, whatever its split; a
    // failure to build it reaches the caller here.
    toolkit::EventPollerPool& pool = toolkit::EventPollerPool::instance();

    // The results are assembled in the storage that the previous call took
    // back from the host, so that a call in steady state allocates nothing
    // for them. A second call running at the same time on this engine uses
    // collections of its own.
    ResultCollections ownResults;
    std::unique_lock<std::mutex> spareLock(spareResultsMutex, std::try_to_lock);
    ResultCollections& results = spareLock.owns_lock() ? spareResults : ownResults;
    // Sized in advance: each part writes only the elements of its own ranges
    // (and sets each of its points to (0, 0) first).
    PixelPoints& pointPixels = results.points;
    PixelPolylines& linePixelsA = results.linesA;
    PixelPolylines& linePixelsB = results.linesB;
    pointPixels.resize(points.size());
    linePixelsA.resize(linesA.size());
    linePixelsB.resize(linesB.size());

    // Small calls keep their parts (same ranges, same lines printed) on the
    // calling thread. On a thread of the pool the parts could be queued on
    // the calling thread's own poller, which would then wait for itself:
    // there every part is computed here too.
    const bool onPoolThread = toolkit::EventPoller::currentPoller() != nullptr;
    const bool dispatchParts =
        !onPoolThread && vertexCount(points, linesA, linesB) >= minVerticesToDispatch();

    if (!dispatchParts) {
        // One after the other on this thread. The part lines are written back
        // to back, each in one write, and flushed together. The parts' ranges
        // follow one another in every list, so together they are each list
        // whole: projected in one pass with the camera posed once, each point
        // and each polyline gets the pixels its own part would give it, and
        // every point pixel is written.
        for (std::size_t part = 0; part < partCount; ++part) {
            writePartLine(part);
        }
        toolkit::flushDiagnosticLines();
        const MarkerRanges whole = partRanges(0, 1, points.size(), linesA.size(), linesB.size());
        calculator->computeRanges(geo, width, height, points, linesA, linesB, pointPixels, linePixelsA,
                                  linePixelsB, &whole, 1);
        std::swap(outPoints, pointPixels);
        std::swap(outLinesA, linePixelsA);
        std::swap(outLinesB, linePixelsB);
        return true;
    }

    // One promise per part of this call (a promise allocates its shared
    // state, so none is made for the parts that the call does not have).
    std::array<std::optional<std::promise<int>>, MarkerCalculator::kMaxParts> promises;
    std::array<std::future<int>, MarkerCalculator::kMaxParts> futures;
    // Whoever claims a part first computes it: its poller, or this call when
    // the pool stopped before it ran the part.
    std::array<std::atomic<bool>, MarkerCalculator::kMaxParts> claimed{};
    std::array<toolkit::Task, MarkerCalculator::kMaxParts> queued;

    // A part refers to this call's frame; the call does not return before
    // every dispatched part has finished or has been taken back. A failing
    // part (only memory exhaustion can make one fail) stores its exception
    // instead of its value.
    auto computePart = [&](std::size_t part) {
        std::promise<int>& promise = *promises[part];
        try {
            const MarkerRanges ranges =
                partRanges(part, partCount, points.size(), linesA.size(), linesB.size());
            std::fill(pointPixels.begin() + ranges.points.start, pointPixels.begin() + ranges.points.end,
                      cv::Point(0, 0));
            calculator->computeRange(geo, width, height, points, linesA, linesB, pointPixels,
                                     linePixelsA, linePixelsB, ranges, part);
            promise.set_value(1);
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    };
    auto makePart = [&](std::size_t part) {
        return [&computePart, &claimed, part]() {
            if (!claimed[part].exchange(true)) {
                computePart(part);
            }
        };
    };

    // Every part but the last goes to the pool; the calling thread, which
    // would otherwise only wait, computes the last one itself. So is every
    // part once the pool has stopped (process exit, or the child of a fork),
    // where selectPoller gives no poller.
    auto waitFor = [&](std::size_t part) {
        if (!queued[part]) {
            futures[part].wait();
            return;
        }
        while (futures[part].wait_for(kStoppedPoolCheck) != std::future_status::ready) {
            // A stopped pool runs no task any more: take the part back.
            if (toolkit::EventPollerPool::stopped() && !claimed[part].exchange(true)) {
                queued[part]->cancel();
                computePart(part);
            }
        }
    };

    std::size_t dispatched = 0;
    try {
        for (std::size_t part = 0; part < partCount; ++part) {
            writeDiagnosticLine("i:" + std::to_string(part));
            futures[part] = promises[part].emplace().get_future();
            auto task = makePart(part);
            toolkit::EventPoller::Ptr poller;
            if (part + 1 < partCount) {
                poller = pool.selectPoller(true);
            }
            if (poller) {
                queued[part] = poller->dispatch(task, false);
            } else {
                task();
            }
            dispatched = part + 1;
        }
    } catch (...) {
        // The parts already dispatched still refer to this frame.
        for (std::size_t part = 0; part < dispatched; ++part) {
            waitFor(part);
        }
        throw;
    }

    for (std::size_t part = 0; part < partCount; ++part) {
        waitFor(part);
    }
    for (std::size_t part = 0; part < partCount; ++part) {
        futures[part].get();
    }

    // The host's collections take the results; what they held before stays
    // with the engine as the storage of the next call.
    std::swap(outPoints, pointPixels);
    std::swap(outLinesA, linePixelsA);
    std::swap(outLinesB, linePixelsB);
    return true;
}

bool RuvuvoruduMarker::start() {
    if (workerRunning()) {
        bool ending;
        {
            std::lock_guard<std::mutex> lock(state->geo_infos_mutex);
            ending = !state->running;
        }
        if (!ending) {
            return true;
        }
        // A stop from inside the callback asked this worker to end.
        worker->join();
    }
    {
        std::lock_guard<std::mutex> lock(state->geo_infos_mutex);
        state->running = true;
        state->stopRequested = false;
    }
    state->stopPending = false;
    worker = std::make_shared<std::thread>([shared = state] {
        tServedWorkerState = shared.get();
        shared->run();
    });
    return true;
}

bool RuvuvoruduMarker::stop() {
    if (onWorkerThread()) {
        // From inside the callback: request the end and return; the worker
        // ends once the callback is done.
        state->stopFromWorker();
        return true;
    }
    const bool hasWorker = workerRunning();
    if (hasWorker) {
        state->stopPending = true;
    }
    {
        std::lock_guard<std::mutex> lock(state->geo_infos_mutex);
        state->stopRequested = true;
        if (hasWorker) {
            state->running = false;
        }
    }
    if (hasWorker) {
        state->geo_infos_cond.notify_all();
        worker->join();
    }
    return true;
}

void RuvuvoruduMarker::setResultCallback(MarkerResultCallback callback) {
    state->resultCallback = std::move(callback);
}

bool RuvuvoruduMarker::workerRunning() const {
    return worker && worker->joinable();
}

bool RuvuvoruduMarker::onWorkerThread() const {
    return tServedWorkerState == state.get();
}

void RuvuvoruduMarker::WorkerState::stopFromWorker() {
    // geo_infos_mutex is held by this thread, further up in run().
    stopPending = true;
    stopRequested = true;
    running = false;
}

void RuvuvoruduMarker::WorkerState::run() {
    for (;;) {
        std::unique_lock<std::mutex> lock(geo_infos_mutex);
        geo_infos_cond.wait(lock, [this] { return !_input_geo_infos.empty() || !running; });
        if (!running || stopPending) {
            return;
        }
        writeDiagnosticLine(workerLine("~~~~~~~~~~~~~~finish geo_infos_cond unlock"));
        std::shared_ptr<InputGeodeticInfo> input = std::move(_input_geo_infos.front());
        _input_geo_infos.pop_front();
        writeDiagnosticLine(workerLine("~~~~~~~~~~~~~~begin compute"));
        processInput(*input);
        input.reset();
    }
}

void RuvuvoruduMarker::WorkerState::processInput(InputGeodeticInfo& input) {
    // An exception here would end the worker thread and with it the host's
    // process: report it as one line and go on with the next input.
    try {
        calculator->computeAll(input.geo, input.width, input.height, input.points, input.linesA,
                               input.linesB);
        writeDiagnosticLine(workerLine("===================================finish compute"));
        if (!resultCallback) {
            return;
        }
        PixelPoints points = calculator->pointPixels();
        PixelPolylines linesA = calculator->linePixelsA();
        PixelPolylines linesB = calculator->linePixelsB();
        resultCallback(input.data, points, linesA, linesB);
        writeDiagnosticLine(workerLine("----------------------------callback successfully"));
    } catch (const std::exception& error) {
        writeDiagnosticLine(error.what());
    } catch (...) {
        writeDiagnosticLine("unknown exception");
    }
}

}  // namespace qvmarker
