// Costs of the 2D AR engine on datasets of a city's scale, with buffer zones:
// building the zones (`setZoneWidths`), projecting a frame with them, locating
// target boxes on the ground against them, and snapping the overlay onto
// target boxes.
//
// The zones are those a host asks for with setZoneWidths(12, 30). The datasets
// (BenchDatasets.h) are lines of 10 vertices spread at a constant density
// (`city`), so that a frame and a target's surroundings hold about the same
// number of lines whatever the dataset's size, or, for the frame's
// projection, the lines of 10 vertices of BM_ComputeOverlay/short.
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDatasets.h"
#include "ar/ArCalculator.h"
#include "ar/TargetSnapping.h"
#include "input/ArContext.h"
#include "spatial/ImageCalibration.h"
#include "spatial/ProjectionKernel.h"

namespace {

using namespace qvar::bench;
using Clock = std::chrono::steady_clock;

constexpr int kZoneWidthA = 12;
constexpr int kZoneWidthB = 30;

// Ten target boxes of 30 x 30 pixels, spread over the frame.
qvar::TargetBoxes targetBoxes() {
    qvar::TargetBoxes boxes;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 5; ++column) {
            boxes.emplace_back(150 + column * 380, 250 + row * 500, 30, 30);
        }
    }
    return boxes;
}

std::size_t zoneVertexCount(const qvar::ArContext& context) {
    std::size_t count = 0;
    for (const auto* zone : {&context.zoneLinesA(), &context.zoneLinesB()}) {
        for (const auto& ring : *zone) {
            count += ring.size();
        }
    }
    return count;
}

// The calculator of a dataset with its zones built.
qvar::ArCalculator& withZones(Shape shape, std::size_t total) {
    LoadedDataset& loaded = loadedDataset(shape, total);
    qvar::ArCalculator& calculator = *loaded.calculator;
    if (calculator.zoneWidthA() != kZoneWidthA || calculator.zoneWidthB() != kZoneWidthB) {
        NullOutput silence;
        calculator.setZoneWidths(kZoneWidthA, kZoneWidthB);
    }
    return calculator;
}

// Forgets the process's peak resident memory, so that VmHWM tells the peak
// from here on (false when the kernel does not offer it).
bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// setZoneWidths(12, 30) on a loaded dataset: `lines` lines of 10 vertices, or
// one line of `vertices` vertices. Each call rebuilds both zones.
// `zone_threads` (0: the default) is the number of threads the build may use.
void BM_LoadWithZones(benchmark::State& state, Shape shape, unsigned threads) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::size_t total = shape == Shape::OneLine ? count : count * kShortLineVertices;
    LoadedDataset& loaded = loadedDataset(shape, total);
    qvar::ArCalculator& calculator = *loaded.calculator;
    calculator.setZoneBuildThreads(threads);
    NullOutput silence;
    const double residentBefore = statusMiB("VmRSS");
    const bool peakKnown = resetPeakMemory();
    for (auto _ : state) {
        calculator.setZoneWidths(kZoneWidthA, kZoneWidthB);
        benchmark::DoNotOptimize(calculator.context().zoneLinesA().data());
    }
    calculator.setZoneBuildThreads(0);
    state.counters["zone_rings"] = static_cast<double>(calculator.context().zoneLinesA().size() +
                                                       calculator.context().zoneLinesB().size());
    state.counters["zone_vertices"] = static_cast<double>(zoneVertexCount(calculator.context()));
    if (shape == Shape::OneLine) {
        state.counters["rss_before_MiB"] = residentBefore;
        state.counters["rss_after_MiB"] = statusMiB("VmRSS");
        if (peakKnown) {
            state.counters["peak_rss_MiB"] = statusMiB("VmHWM");
        }
    }
}
void zoneLineCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_LoadWithZones, lines, Shape::CityLines, 0u)
    ->Name("BM_LoadWithZones/lines")
    ->Apply(zoneLineCounts);
BENCHMARK_CAPTURE(BM_LoadWithZones, lines, Shape::CityLines, 1u)
    ->Name("BM_LoadWithZones/singleThread/lines")
    ->Apply(zoneLineCounts);
// Run each in a process of its own for its peak memory.
BENCHMARK_CAPTURE(BM_LoadWithZones, oneLine, Shape::OneLine, 0u)
    ->Name("BM_LoadWithZones/oneLine")
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadWithZones, oneLine, Shape::OneLine, 1u)
    ->Name("BM_LoadWithZones/singleThread/oneLine")
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One frame of the overlay with both zones on, for N vertices of 10-vertex
// lines (those of BM_ComputeOverlay/short). ns_per_vertex counts every
// projected vertex: the lines' and the zone outlines'.
void BM_ComputeOverlayZones(benchmark::State& state) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    qvar::ArCalculator& calculator = withZones(Shape::ShortLines, total);
    const std::size_t projected = vertexCount(calculator.context()) + zoneVertexCount(calculator.context());
    const qvar::GeoInfo geo = framePose();
    NullOutput silence;
    calculator.updateProjectionCamera(geo);
    calculator.computeOverlay(kFrameWidth, kFrameHeight);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        calculator.updateProjectionCamera(geo);
        calculator.computeOverlay(kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(calculator.zonePixelsA().data());
    }
    const Clock::duration elapsed = Clock::now() - start;
    state.counters["ns_per_vertex"] =
        std::chrono::duration<double, std::nano>(elapsed).count() /
        (static_cast<double>(state.iterations()) * static_cast<double>(projected));
    state.counters["zone_share"] =
        static_cast<double>(zoneVertexCount(calculator.context())) / static_cast<double>(projected);
}
BENCHMARK(BM_ComputeOverlayZones)
    ->Name("BM_ComputeOverlay/zones")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void cityLineCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// The ground positions and zone codes of ten boxes (one locateTargets call
// without its telemetry conversion) over a city of `lines` lines with zones.
void BM_LocateTargets(benchmark::State& state) {
    const std::size_t lines = static_cast<std::size_t>(state.range(0));
    qvar::ArCalculator& calculator = withZones(Shape::CityLines, lines * kShortLineVertices);
    const qvar::TargetBoxes boxes = targetBoxes();
    calculator.updateQueryCamera(framePose());
    int inZone = 0;
    for (auto _ : state) {
        inZone = 0;
        for (const cv::Rect& box : boxes) {
            const qvar::TargetLocation location = calculator.locateBox(box, kFrameWidth, kFrameHeight);
            inZone += location.zone != 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(inZone);
    }
    state.counters["boxes_in_a_zone"] = inZone;
}
BENCHMARK(BM_LocateTargets)->Apply(cityLineCounts);

// One snapping run (ten targets) over a city of `lines` lines projected into
// the frame with their vertex sources, as computeOverlay snaps them. Each run
// works on the pixels the runs before it left, which costs the same search.
void BM_Snapping(benchmark::State& state) {
    const std::size_t lines = static_cast<std::size_t>(state.range(0));
    LoadedDataset& loaded = loadedDataset(Shape::CityLines, lines * kShortLineVertices);
    qvar::ArCalculator& calculator = *loaded.calculator;
    const qvar::ArContext& context = calculator.context();
    calculator.updateProjectionCamera(framePose());
    const Eigen::Matrix3d calibration =
        qvar::spatial::imageCalibration(calculator.projectionCamera().referencePoints(), kFrameWidth, kFrameHeight);
    const qvar::spatial::GroundProjection frame = calculator.projectionCamera().groundProjection();
    const qvar::spatial::PixelMapping mapping(qvar::spatial::inverseCalibration(calibration));
    qvar::spatial::ProjectionKernel kernel;
    qvar::PixelPolylines linePixels(context.lines().size());
    std::vector<std::vector<qvar::spatial::VertexSource>> sources(context.lines().size());
    kernel.projectPolylines(frame, mapping, context.lines().data(), context.lines().size(), linePixels.data(),
                            sources.data());
    qvar::PixelPoints pointPixels(context.points().size());
    const qvar::TargetBoxes boxes = targetBoxes();
    // Through the dataset's line index, as computeOverlay snaps.
    const qvar::SnapFrame snap{boxes,        calibration,  calculator.projectionCamera(),
                               kFrameWidth,  kFrameHeight, context.lines(),
                               sources,      pointPixels,  linePixels,
                               &context.lineIndex()};
    NullOutput silence;
    const qvar::PixelPolylines projected = linePixels;
    qvar::snapTargets(snap);
    std::size_t moved = 0;
    for (std::size_t line = 0; line < projected.size(); ++line) {
        moved += projected[line] != linePixels[line] ? 1 : 0;
    }
    for (auto _ : state) {
        qvar::snapTargets(snap);
        benchmark::DoNotOptimize(linePixels.data());
    }
    state.counters["lines_moved"] = static_cast<double>(moved);
}
BENCHMARK(BM_Snapping)->Apply(cityLineCounts);

}  // namespace
