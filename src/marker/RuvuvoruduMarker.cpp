#include "marker/RuvuvoruduMarker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <future>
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

std::string workerLine(const char* text) {
    std::string line(text);
    line.append(kReplacementPair);
    return line;
}

// Where one list of n elements is cut between parts.
int32_t cut(std::size_t n, std::size_t part, std::size_t partCount) {
    const uint64_t count = static_cast<uint64_t>(n);
    return static_cast<int32_t>(count * static_cast<uint64_t>(part) / static_cast<uint64_t>(partCount));
}

}  // namespace

RuvuvoruduMarker::RuvuvoruduMarker(const std::string& settingsPath)
    : filters(qvar::makeTelemetryFilters()),
      calculator(std::make_shared<MarkerCalculator>(settingsPath)) {}

RuvuvoruduMarker::~RuvuvoruduMarker() {
    // Releasing the engine while its worker runs would leave the worker on a
    // destroyed engine: end it first, as stop does.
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
        std::lock_guard<std::mutex> lock(geo_infos_mutex);
        if (stopRequested) {
            return false;
        }
    }
    const qvar::GeoInfo geo = qvar::toGeoInfo(telemetry, filters);
    auto input = std::make_shared<InputGeodeticInfo>(
        InputGeodeticInfo{data, geo, width, height, points, linesA, linesB});
    std::size_t queued;
    {
        std::lock_guard<std::mutex> lock(geo_infos_mutex);
        _input_geo_infos.push_back(std::move(input));
        queued = _input_geo_infos.size();
    }
    writeDiagnosticLine("~~~~~~~~~~~~~~finish input data");
    writeDiagnosticLine("_input_geo_infos size:" + std::to_string(queued));
    geo_infos_cond.notify_all();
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
    return MarkerRanges{cut(pointCount, part, partCount),  cut(pointCount, part + 1, partCount),
                        cut(linesACount, part, partCount), cut(linesACount, part + 1, partCount),
                        cut(linesBCount, part, partCount), cut(linesBCount, part + 1, partCount)};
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

    // One promise per part of this call (a promise allocates its shared
    // state, so none is made for the parts that the call does not have).
    std::array<std::optional<std::promise<int>>, MarkerCalculator::kMaxParts> promises;
    std::array<std::future<int>, MarkerCalculator::kMaxParts> futures;

    // A part refers to this call's frame; the call does not return before
    // every dispatched part has finished. A failing part (only memory
    // exhaustion can make one fail) stores its exception instead of its value.
    auto makePart = [&](std::size_t part) {
        return [this, part, partCount, &geo, width, height, &points, &linesA, &linesB, &pointPixels,
                &linePixelsA, &linePixelsB, &promises]() {
            std::promise<int>& promise = *promises[part];
            try {
                const MarkerRanges ranges =
                    partRanges(part, partCount, points.size(), linesA.size(), linesB.size());
                std::fill(pointPixels.begin() + ranges[0], pointPixels.begin() + ranges[1],
                          cv::Point(0, 0));
                calculator->computeRange(geo, width, height, points, linesA, linesB, pointPixels,
                                         linePixelsA, linePixelsB, ranges, part);
                promise.set_value(1);
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        };
    };

    // Every part but the last goes to the pool; the calling thread, which
    // would otherwise only wait, computes the last one itself. On a thread of
    // the pool the parts could be queued on the calling thread's own poller,
    // which would then wait for itself: there every part is computed here.
    const bool onPoolThread = toolkit::EventPoller::currentPoller() != nullptr;
    // Small calls keep their parts (same ranges, same lines printed) on the
    // calling thread.
    const bool dispatchParts =
        !onPoolThread && vertexCount(points, linesA, linesB) >= minVerticesToDispatch();

    if (!dispatchParts) {
        // One after the other on this thread, with the camera posed once.
        std::array<MarkerRanges, MarkerCalculator::kMaxParts> ranges;
        for (std::size_t part = 0; part < partCount; ++part) {
            writeDiagnosticLine("i:" + std::to_string(part));
            ranges[part] = partRanges(part, partCount, points.size(), linesA.size(), linesB.size());
            std::fill(pointPixels.begin() + ranges[part][0], pointPixels.begin() + ranges[part][1],
                      cv::Point(0, 0));
        }
        calculator->computeRanges(geo, width, height, points, linesA, linesB, pointPixels, linePixelsA,
                                  linePixelsB, ranges.data(), partCount);
        std::swap(outPoints, pointPixels);
        std::swap(outLinesA, linePixelsA);
        std::swap(outLinesB, linePixelsB);
        return true;
    }

    std::size_t dispatched = 0;
    try {
        for (std::size_t part = 0; part < partCount; ++part) {
            writeDiagnosticLine("i:" + std::to_string(part));
            futures[part] = promises[part].emplace().get_future();
            auto task = makePart(part);
            toolkit::EventPoller::Ptr poller;
            if (dispatchParts && part + 1 < partCount) {
                poller = pool.selectPoller(true);
            }
            if (poller) {
                poller->dispatch(task, false);
            } else {
                task();
            }
            dispatched = part + 1;
        }
    } catch (...) {
        // The parts already dispatched still refer to this frame.
        for (std::size_t part = 0; part < dispatched; ++part) {
            futures[part].wait();
        }
        throw;
    }

    for (std::size_t part = 0; part < partCount; ++part) {
        futures[part].wait();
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
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(geo_infos_mutex);
        running = true;
        stopRequested = false;
    }
    stopPending = false;
    worker = std::make_shared<std::thread>(&RuvuvoruduMarker::run, this);
    return true;
}

bool RuvuvoruduMarker::stop() {
    const bool hasWorker = workerRunning();
    if (hasWorker) {
        stopPending = true;
    }
    {
        std::lock_guard<std::mutex> lock(geo_infos_mutex);
        stopRequested = true;
        if (hasWorker) {
            running = false;
        }
    }
    if (hasWorker) {
        geo_infos_cond.notify_all();
        worker->join();
    }
    return true;
}

void RuvuvoruduMarker::setResultCallback(MarkerResultCallback callback) {
    resultCallback = std::move(callback);
}

bool RuvuvoruduMarker::workerRunning() const {
    return worker && worker->joinable();
}

void RuvuvoruduMarker::run() {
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

void RuvuvoruduMarker::processInput(InputGeodeticInfo& input) {
    // An exception here would end the worker thread and with it the host's
    // process: report it as one line and go on with the next input.
    try {
        calculator->computeAll(input.geo, input.width, input.height, input.points, input.linesA,
                               input.linesB);
    } catch (const std::exception& error) {
        writeDiagnosticLine(error.what());
        return;
    }
    writeDiagnosticLine(workerLine("===================================finish compute"));
    if (!resultCallback) {
        return;
    }
    try {
        PixelPoints points = calculator->pointPixels();
        PixelPolylines linesA = calculator->linePixelsA();
        PixelPolylines linesB = calculator->linePixelsB();
        resultCallback(input.data, points, linesA, linesB);
    } catch (const std::exception& error) {
        writeDiagnosticLine(error.what());
        return;
    }
    writeDiagnosticLine(workerLine("----------------------------callback successfully"));
}

}  // namespace qvmarker
