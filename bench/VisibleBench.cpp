// The in-view projection's cost per frame on datasets of growing size with
// the same share of them in view (about 1 %), against a dataset that holds
// only the lines in view: the work the frame cannot avoid.
//
// BM_ComputeVisible/N: N lines of 4 vertices spread evenly over a square a
// hundred times the frame's ground region, projected with VisibleProjection.
// BM_ComputeVisibleInViewOnly/N: the lines that the first returned, on
// their own; BM_ProjectInViewLinesOnly/N: those lines through the
// whole-dataset projection. Counters: lines returned per frame and their share of the
// dataset. The datasets are made at run time; only the last is kept.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>

#include "BenchDatasets.h"
#include "ar/VisibleProjection.h"
#include "ar/VisibleRegion.h"
#include "input/ArContext.h"
#include "spatial/ImageCalibration.h"

namespace {

using namespace qvar::bench;

constexpr std::size_t kVerticesPerLine = 4;
constexpr double kStepDegrees = 4e-5;  // about 4 m
constexpr unsigned kSeed = 2027;

// The frame's projection, from the benchmarks' frame pose.
struct Frame {
    qvar::spatial::GroundProjection projection;
    qvar::spatial::PixelMapping mapping;
};

const Frame& frame() {
    static const Frame value = [] {
        qvar::ArCalculator& calculator = *loadedDataset(Shape::Points, 10).calculator;
        calculator.updateProjectionCamera(framePose());
        const auto& camera = calculator.projectionCamera();
        const Eigen::Matrix3d calibration =
            qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight);
        return Frame{camera.groundProjection(),
                     qvar::spatial::PixelMapping(qvar::spatial::inverseCalibration(calibration))};
    }();
    return value;
}

qvar::FeaturePtr lineFeature(OGRFeatureDefn* definition, double x, double y, std::mt19937_64& random) {
    std::uniform_real_distribution<double> step(-kStepDegrees, kStepDegrees);
    std::uniform_real_distribution<double> height(0.0, 30.0);
    auto line = std::make_unique<OGRLineString>();
    for (std::size_t k = 0; k < kVerticesPerLine; ++k) {
        line->addPoint(x, y, height(random));
        x += step(random);
        y += step(random);
    }
    qvar::FeaturePtr feature(new OGRFeature(definition));
    feature->SetGeometryDirectly(line.release());
    return feature;
}

struct Datasets {
    std::size_t lines = 0;
    OGRFeatureDefn* definition = nullptr;
    std::unique_ptr<qvar::ArContext> whole;
    std::unique_ptr<qvar::ArContext> inView;
    std::size_t returned = 0;

    ~Datasets() { release(); }
    void release() {
        inView.reset();
        whole.reset();
        if (definition != nullptr) {
            definition->Release();
            definition = nullptr;
        }
    }
};

Datasets& datasets(std::size_t lines) {
    static Datasets current;
    if (current.lines == lines && current.whole) {
        return current;
    }
    current.release();
    current.lines = lines;
    current.definition = new OGRFeatureDefn("lines");
    current.definition->Reference();
    // The square: the frame's ground region, ten times as wide each way.
    const qvar::GroundQuery view =
        qvar::groundQuery(frame().projection, frame().mapping, kFrameWidth, kFrameHeight,
                          qvar::HeightBand{80.0, 110.0}, qvar::spatial::Box{-180.0, -90.0, 180.0, 90.0});
    const qvar::spatial::Box region = view.boxes.front();
    const double centreX = (region.minX + region.maxX) / 2.0;
    const double centreY = (region.minY + region.maxY) / 2.0;
    const double halfX = 5.0 * (region.maxX - region.minX);
    const double halfY = 5.0 * (region.maxY - region.minY);
    std::mt19937_64 random(kSeed);
    std::uniform_real_distribution<double> across(-1.0, 1.0);
    std::vector<qvar::FeaturePtr> features;
    features.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
        features.push_back(lineFeature(current.definition, centreX + halfX * across(random),
                                       centreY + halfY * across(random), random));
    }
    current.whole = std::make_unique<qvar::ArContext>(std::move(features));
    // The lines in view, on their own.
    qvar::VisibleProjection projection(*current.whole);
    qvar::VisibleOverlay overlay;
    projection.project(frame().projection, frame().mapping, kFrameWidth, kFrameHeight, 0, 0, overlay);
    std::vector<qvar::FeaturePtr> inView;
    for (const std::size_t index : overlay.lineIndices) {
        qvar::FeaturePtr copy(new OGRFeature(current.definition));
        copy->SetGeometry(current.whole->lineGeometries()[index]);
        inView.push_back(std::move(copy));
    }
    current.returned = overlay.lineIndices.size();
    current.inView = std::make_unique<qvar::ArContext>(std::move(inView));
    return current;
}

void run(benchmark::State& state, const qvar::ArContext& context, std::size_t lines) {
    qvar::VisibleProjection projection(context);
    qvar::VisibleOverlay overlay;
    for (auto _ : state) {
        projection.project(frame().projection, frame().mapping, kFrameWidth, kFrameHeight, 0, 0, overlay);
        benchmark::DoNotOptimize(overlay.lines.data());
    }
    state.counters["returned_lines"] = static_cast<double>(overlay.lineIndices.size());
    state.counters["share_in_view"] = static_cast<double>(overlay.lineIndices.size()) / static_cast<double>(lines);
    state.counters["rss_MiB"] = statusMiB("VmRSS");
}

void BM_ComputeVisible(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    Datasets& data = datasets(lines);
    run(state, *data.whole, lines);
}

void BM_ComputeVisibleInViewOnly(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    Datasets& data = datasets(lines);
    run(state, *data.inView, lines);
}

// The whole-dataset projection (as frameProcess projects its lines) of the
// lines in view on their own.
void BM_ProjectInViewLinesOnly(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const qvar::ArContext& context = *datasets(lines).inView;
    qvar::spatial::ProjectionKernel kernel;
    qvar::PixelPolylines pixels(context.lines().size());
    for (auto _ : state) {
        kernel.projectPolylines(frame().projection, frame().mapping, context.lines().data(), context.lines().size(),
                                pixels.data(), nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["returned_lines"] = static_cast<double>(context.lines().size());
}

}  // namespace

BENCHMARK(BM_ComputeVisible)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeVisibleInViewOnly)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectInViewLinesOnly)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeVisible)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeVisibleInViewOnly)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectInViewLinesOnly)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeVisible)->Arg(10000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeVisibleInViewOnly)->Arg(10000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectInViewLinesOnly)->Arg(10000000)->Unit(benchmark::kMicrosecond);
