// Cost of projecting a whole dataset into one frame, per vertex, beside two
// references for the same number of points: OpenCV's projectPoints with an
// equivalent pinhole camera, and a plain rotate-divide-scale loop (the
// machine's limit for this work).
//
// The datasets are synthetic and seeded, written through GDAL's GeoJSON driver
// into /vsimem/, so every run measures the same work. Each frame is counted for
// heap allocations (operator new and malloc on the measuring thread), and the
// million-vertex runs report resident memory.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#ifdef QVAR_HAVE_CALIB3D
#include <opencv2/calib3d.hpp>
#endif

#include "AllocationCounter.h"
#include "BenchDatasets.h"
#include "ar/ArCalculator.h"
#include "input/ArContext.h"
#include "motion/GeoCamera.h"
#include "qv_ar_engine/Records.h"
#include "spatial/Geodesy.h"
#include "spatial/ProjectionFirstPass.h"

namespace {

using namespace qvar::bench;
using Clock = std::chrono::steady_clock;

std::size_t allocationsSoFar() { return qvar::bench::allocationsOnThisThread(); }

// ---------------------------------------------------------------------------
// Fixtures (the datasets themselves: BenchDatasets.h)

// Bytes of the vertex stores: the vectors' storage and, for each separate
// block, its allocator bookkeeping (two words with glibc).
double storeBytes(const qvar::ArContext& context) {
    constexpr double kBlockOverhead = 2 * sizeof(void*);
    double bytes = static_cast<double>(context.points().capacity() * sizeof(qvar::Vertex3)) + kBlockOverhead;
    bytes += static_cast<double>(context.lines().capacity() * sizeof(context.lines()[0])) + kBlockOverhead;
    for (const auto& line : context.lines()) {
        bytes += static_cast<double>(line.capacity() * sizeof(qvar::Vertex3)) + kBlockOverhead;
    }
    return bytes;
}

double nanosecondsPer(Clock::duration elapsed, double units) {
    return std::chrono::duration<double, std::nano>(elapsed).count() / units;
}

// ---------------------------------------------------------------------------
// The library's projection

void BM_ComputeOverlay(benchmark::State& state, Shape shape, bool baselinePass) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    // The first pass on the baseline instruction set instead of the build the
    // processor runs best, for the run of this benchmark.
    const qvar::spatial::FirstPassPath path = qvar::spatial::firstPassPath();
    if (baselinePass) {
        qvar::spatial::selectFirstPassPath(qvar::spatial::FirstPassPath::Baseline);
    }
    state.SetLabel(baselinePass || path == qvar::spatial::FirstPassPath::Baseline ? "baseline pass"
                                                                                  : "AVX2 pass");
    LoadedDataset& loaded = loadedDataset(shape, total);
    qvar::ArCalculator& calculator = *loaded.calculator;
    const std::size_t vertices = vertexCount(calculator.context());
    const qvar::GeoInfo geo = framePose();
    NullOutput silence;

    // The first frame sizes the result collections.
    calculator.updateProjectionCamera(geo);
    calculator.computeOverlay(kFrameWidth, kFrameHeight);

    const std::size_t allocationsBefore = allocationsSoFar();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        calculator.updateProjectionCamera(geo);
        calculator.computeOverlay(kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(calculator.linePixels().data());
        benchmark::DoNotOptimize(calculator.pointPixels().data());
    }
    const Clock::duration elapsed = Clock::now() - start;
    const double frames = static_cast<double>(state.iterations());
    const std::size_t allocations = allocationsSoFar() - allocationsBefore;

    std::size_t output = calculator.pointPixels().size();
    std::size_t inFrame = 0;
    auto countInFrame = [&inFrame](const cv::Point& p) {
        if (p.x >= 0 && p.x < kFrameWidth && p.y >= 0 && p.y < kFrameHeight) {
            ++inFrame;
        }
    };
    std::for_each(calculator.pointPixels().begin(), calculator.pointPixels().end(), countInFrame);
    for (const auto& line : calculator.linePixels()) {
        output += line.size();
        std::for_each(line.begin(), line.end(), countInFrame);
    }

    state.counters["ns_per_vertex"] = nanosecondsPer(elapsed, frames * static_cast<double>(vertices));
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["in_frame"] = static_cast<double>(inFrame) / static_cast<double>(vertices);
    state.counters["kept"] = static_cast<double>(output) / static_cast<double>(vertices);
    state.counters["store_B_per_vertex"] = storeBytes(calculator.context()) / static_cast<double>(vertices);
    if (total >= 1000000) {
        state.counters["rss_MiB"] = statusMiB("VmRSS");
        state.counters["peak_rss_MiB"] = statusMiB("VmHWM");
    }
    qvar::spatial::selectFirstPassPath(path);
}

void overlaySizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10000)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK_CAPTURE(BM_ComputeOverlay, long, Shape::LongLines, false)->Apply(overlaySizes);
BENCHMARK_CAPTURE(BM_ComputeOverlay, short, Shape::ShortLines, false)->Apply(overlaySizes);
BENCHMARK_CAPTURE(BM_ComputeOverlay, points, Shape::Points, false)->Apply(overlaySizes);
// The same with the first pass kept on the baseline instruction set (on a
// machine without AVX2 these are the figures above).
BENCHMARK_CAPTURE(BM_ComputeOverlay, baselinePass/long, Shape::LongLines, true)->Apply(overlaySizes);
BENCHMARK_CAPTURE(BM_ComputeOverlay, baselinePass/short, Shape::ShortLines, true)->Apply(overlaySizes);
BENCHMARK_CAPTURE(BM_ComputeOverlay, baselinePass/points, Shape::Points, true)->Apply(overlaySizes);

// Resident memory of a loaded context of a million vertices of long lines:
// GDAL's copy of every feature and the vertex stores extracted from it (the
// constructor does both), and the stores' own bytes per vertex.
void BM_VertexStoreMemory(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    NullOutput silence;
    double contextMiB = 0.0;
    double bytesPerVertex = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = writeDataset(Shape::LongLines, total);
        malloc_trim(0);
        const double before = statusMiB("VmRSS");
        state.ResumeTiming();
        qvar::ArContext context(path);
        state.PauseTiming();
        VSIUnlink(path.c_str());
        malloc_trim(0);
        contextMiB = statusMiB("VmRSS") - before;
        bytesPerVertex = storeBytes(context) / static_cast<double>(vertexCount(context));
        state.ResumeTiming();
    }
    state.counters["context_rss_MiB"] = contextMiB;
    state.counters["store_B_per_vertex"] = bytesPerVertex;
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM");
}
BENCHMARK(BM_VertexStoreMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// References on the same points: the long-line vertices as local offsets
// around the camera, seen by an equivalent pinhole camera (focal length and
// pixel pitch of the sample camera, principal point at the frame centre).

struct PinholeScene {
    std::vector<Eigen::Vector3d> local;  // north, east, down (metres)
    Eigen::Matrix3d nedToCamera;          // OpenCV's camera axes: x right, y down, z forward
    double fx;
    double fy;
    double cx;
    double cy;
};

const PinholeScene& pinholeScene(std::size_t total) {
    static std::map<std::size_t, PinholeScene> scenes;
    auto found = scenes.find(total);
    if (found != scenes.end()) {
        return found->second;
    }
    scenes.clear();
    const qvar::GeoInfo geo = framePose();
    qvar::motion::GeoCamera camera;
    camera.setSensorWidth(0.00617);
    camera.setSensorHeight(0.00455);
    camera.update(geo);
    const qvar::spatial::NedOrigin origin =
        qvar::spatial::nedOrigin(camera.position(), qvar::spatial::Ellipsoid());
    PinholeScene scene;
    scene.local.reserve(total);
    for (const std::vector<Vertex>& line : syntheticVertices(total, kLongLineVertices)) {
        for (const Vertex& v : line) {
            scene.local.push_back(qvar::spatial::geodeticToNed(origin, v.latitude, v.longitude, v.height));
        }
    }
    // The system's camera frame has x to the top of the image, y to its left
    // and looks along -z.
    Eigen::Matrix3d toOpenCv;
    toOpenCv << 0, -1, 0,
                -1, 0, 0,
                0, 0, -1;
    scene.nedToCamera = toOpenCv * camera.cameraToNed().transpose();
    scene.fx = camera.focalLength() / (0.00617 / kFrameWidth);
    scene.fy = camera.focalLength() / (0.00455 / kFrameHeight);
    scene.cx = kFrameWidth * 0.5;
    scene.cy = kFrameHeight * 0.5;
    return scenes.emplace(total, std::move(scene)).first->second;
}

#ifdef QVAR_HAVE_CALIB3D
void BM_ProjectPointsReference(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    const PinholeScene& scene = pinholeScene(total);
    std::vector<cv::Point3d> objectPoints;
    objectPoints.reserve(total);
    for (const Eigen::Vector3d& p : scene.local) {
        objectPoints.emplace_back(p(0), p(1), p(2));
    }
    cv::Matx33d rotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation(r, c) = scene.nedToCamera(r, c);
        }
    }
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    const cv::Vec3d tvec(0.0, 0.0, 0.0);
    const cv::Matx33d cameraMatrix(scene.fx, 0.0, scene.cx, 0.0, scene.fy, scene.cy, 0.0, 0.0, 1.0);
    std::vector<cv::Point2d> imagePoints(total);
    cv::projectPoints(objectPoints, rvec, tvec, cameraMatrix, cv::noArray(), imagePoints);

    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        cv::projectPoints(objectPoints, rvec, tvec, cameraMatrix, cv::noArray(), imagePoints);
        benchmark::DoNotOptimize(imagePoints.data());
    }
    const Clock::duration elapsed = Clock::now() - start;
    state.counters["ns_per_vertex"] =
        nanosecondsPer(elapsed, static_cast<double>(state.iterations()) * static_cast<double>(total));
}
BENCHMARK(BM_ProjectPointsReference)->Apply(overlaySizes);
#endif

// The plain loop: rotate, divide, scale. At -O3 the compiler vectorises it
// (two points at a time with the baseline instruction set).
void rotateDivideScale(const PinholeScene& scene, double* __restrict u, double* __restrict v) {
    const Eigen::Matrix3d& R = scene.nedToCamera;
    const Eigen::Vector3d* p = scene.local.data();
    const std::size_t total = scene.local.size();
    for (std::size_t k = 0; k < total; ++k) {
        const double x = R(0, 0) * p[k](0) + R(0, 1) * p[k](1) + R(0, 2) * p[k](2);
        const double y = R(1, 0) * p[k](0) + R(1, 1) * p[k](1) + R(1, 2) * p[k](2);
        const double z = R(2, 0) * p[k](0) + R(2, 1) * p[k](1) + R(2, 2) * p[k](2);
        u[k] = scene.fx * (x / z) + scene.cx;
        v[k] = scene.fy * (y / z) + scene.cy;
    }
}

// The same loop one point at a time, for comparison with scalar figures.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void rotateDivideScaleScalar(const PinholeScene& scene, double* __restrict u, double* __restrict v) {
    const Eigen::Matrix3d& R = scene.nedToCamera;
    const Eigen::Vector3d* p = scene.local.data();
    const std::size_t total = scene.local.size();
    for (std::size_t k = 0; k < total; ++k) {
        const double x = R(0, 0) * p[k](0) + R(0, 1) * p[k](1) + R(0, 2) * p[k](2);
        const double y = R(1, 0) * p[k](0) + R(1, 1) * p[k](1) + R(1, 2) * p[k](2);
        const double z = R(2, 0) * p[k](0) + R(2, 1) * p[k](1) + R(2, 2) * p[k](2);
        u[k] = scene.fx * (x / z) + scene.cx;
        v[k] = scene.fy * (y / z) + scene.cy;
    }
}

void BM_TightLoopReference(benchmark::State& state, bool scalar) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    const PinholeScene& scene = pinholeScene(total);
    std::vector<double> u(total);
    std::vector<double> v(total);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (scalar) {
            rotateDivideScaleScalar(scene, u.data(), v.data());
        } else {
            rotateDivideScale(scene, u.data(), v.data());
        }
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
    const Clock::duration elapsed = Clock::now() - start;
    state.counters["ns_per_vertex"] =
        nanosecondsPer(elapsed, static_cast<double>(state.iterations()) * static_cast<double>(total));
}
BENCHMARK_CAPTURE(BM_TightLoopReference, vectorised, false)
    ->Name("BM_TightLoopReference")
    ->Apply(overlaySizes);
BENCHMARK_CAPTURE(BM_TightLoopReference, scalar, true)
    ->Name("BM_TightLoopReference/scalar")
    ->Apply(overlaySizes);

}  // namespace

namespace qvar::bench {

// The datasets of `total` vertices above ("long", "short" or "points"),
// written into /vsimem/, for the benchmarks of the engine's public calls
// (EngineCallBench.cpp).
std::string writeProjectionDataset(const std::string& shape, std::size_t total) {
    if (shape == "short") return writeDataset(Shape::ShortLines, total);
    if (shape == "points") return writeDataset(Shape::Points, total);
    return writeDataset(Shape::LongLines, total);
}

}  // namespace qvar::bench
