// The per-frame overlay on the curved Earth against the flat local frame, on
// the same dataset and pose: one calculator of each, built from the sample
// settings file with and without the Earth element, both projecting every
// frame (updateProjectionCamera, then computeOverlay).

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_vsi.h>

#include "BenchDatasets.h"

namespace {

using qvar::bench::Shape;

// The sample settings file with `<Earth model="ellipsoid"/>` as the first
// child of Configuration, in /vsimem/.
const std::string& ellipsoidSettingsPath() {
    // Built by the first call and kept for the process, so the settings are rewritten once and
    // later calls only return the name.
    static const std::string path = [] {
        std::ifstream in(qvar::bench::settingsPath());
        std::stringstream text;
        text << in.rdbuf();
        std::string settings = text.str();
        const std::string root = "<Configuration si=\"0\">";
        // The root tag is matched character for character. If the settings file is unreadable or
        // spells the tag differently, find returns npos and replace throws std::out_of_range, so
        // no benchmark runs on settings without the Earth element.
        settings.replace(settings.find(root), root.size(), root + "<Earth model=\"ellipsoid\"/>");
        const std::string name = "/vsimem/curved_earth_bench/camera.xml";
        VSILFILE* file = VSIFOpenL(name.c_str(), "wb");
        VSIFWriteL(settings.data(), 1, settings.size(), file);
        VSIFCloseL(file);
        return name;
    }();
    return path;
}

// One calculator per Earth on the same dataset; only the last pair is kept.
struct CalculatorPair {
    Shape shape;
    std::size_t total;
    std::unique_ptr<qvar::ArCalculator> flat;
    std::unique_ptr<qvar::ArCalculator> ellipsoid;
};

// The reference points to the one static pair; a call with another shape or total replaces its
// calculators, so keep no reference to them across such a call.
CalculatorPair& calculators(Shape shape, std::size_t total) {
    static CalculatorPair pair{Shape::Points, 0, nullptr, nullptr};
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count; those calls find the same shape and total here and skip the load.
    if (!pair.flat || pair.shape != shape || pair.total != total) {
        // Freed before the new dataset is written, so that old and new calculators never sit in
        // memory together. If loading then throws, flat stays null and the next call loads again.
        pair.flat.reset();
        pair.ellipsoid.reset();
        const std::string dataset = qvar::bench::writeDataset(shape, total);
        qvar::bench::NullOutput silence;
        CPLSetConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE", "0");
        std::map<std::string, std::string> flatParameters{{"settings_file", qvar::bench::settingsPath()},
                                                          {"vector_url", dataset}};
        std::map<std::string, std::string> ellipsoidParameters{{"settings_file", ellipsoidSettingsPath()},
                                                               {"vector_url", dataset}};
        pair = CalculatorPair{shape, total, std::make_unique<qvar::ArCalculator>(flatParameters),
                              std::make_unique<qvar::ArCalculator>(ellipsoidParameters)};
        // Only after both constructors, since each opens the dataset by this name.
        VSIUnlink(dataset.c_str());
    }
    return pair;
}

void BM_OverlayPerEarth(benchmark::State& state, Shape shape, bool onEllipsoid) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    CalculatorPair& pair = calculators(shape, total);
    qvar::ArCalculator& calculator = onEllipsoid ? *pair.ellipsoid : *pair.flat;
    state.SetLabel(onEllipsoid ? "ellipsoid" : "flat");
    const qvar::GeoInfo geo = qvar::bench::framePose();
    // One frame outside the timed loop, so that first-use work such as sizing the pixel
    // collections is not counted.
    calculator.updateProjectionCamera(geo);
    calculator.computeOverlay(qvar::bench::kFrameWidth, qvar::bench::kFrameHeight);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        calculator.updateProjectionCamera(geo);
        calculator.computeOverlay(qvar::bench::kFrameWidth, qvar::bench::kFrameHeight);
        benchmark::DoNotOptimize(calculator.linePixels().data());
        benchmark::DoNotOptimize(calculator.pointPixels().data());
    }
    const double elapsed =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double vertices = static_cast<double>(qvar::bench::vertexCount(calculator.context()));
    // Wall time over all projected vertices: 50 iterations over 100000 vertices in 20 ms give 20e6
    // / 5e6 = 4 ns.
    state.counters["ns_per_vertex"] = elapsed / (vertices * static_cast<double>(state.iterations()));
}

// The arguments are vertices, not lines: 10000 make 10 long lines, 1000 short or city lines, or
// 10000 points. City lines keep their density, so 100000 vertices spread over a radius of about
// 949 m instead of 300 m.
void earthSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK_CAPTURE(BM_OverlayPerEarth, long/flat, Shape::LongLines, false)->Apply(earthSizes);
BENCHMARK_CAPTURE(BM_OverlayPerEarth, long/ellipsoid, Shape::LongLines, true)->Apply(earthSizes);
BENCHMARK_CAPTURE(BM_OverlayPerEarth, short/flat, Shape::ShortLines, false)->Apply(earthSizes);
BENCHMARK_CAPTURE(BM_OverlayPerEarth, short/ellipsoid, Shape::ShortLines, true)->Apply(earthSizes);
BENCHMARK_CAPTURE(BM_OverlayPerEarth, points/flat, Shape::Points, false)->Apply(earthSizes);
BENCHMARK_CAPTURE(BM_OverlayPerEarth, points/ellipsoid, Shape::Points, true)->Apply(earthSizes);
BENCHMARK_CAPTURE(BM_OverlayPerEarth, city/flat, Shape::CityLines, false)->Apply(earthSizes);
BENCHMARK_CAPTURE(BM_OverlayPerEarth, city/ellipsoid, Shape::CityLines, true)->Apply(earthSizes);

}  // namespace
