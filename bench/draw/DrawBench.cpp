// The overlay tool's drawing of one frame of a dense overlay: 300,000 short
// segments (a city's zone rings and streets, 10-vertex lines a few pixels a
// step) in a 1920 x 1080 frame, on 1, 2 and 4 threads (the drawing pool's
// bands).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include <opencv2/core.hpp>

#include "overlay/draw/DrawingBands.h"
#include "overlay/draw/OverlayDrawing.h"

namespace {

constexpr int kSegments = 300000;
constexpr int kVerticesPerLine = 10;

overlay::FrameOverlay denseOverlay(cv::Size size) {
    overlay::FrameOverlay overlay;
    std::mt19937 random(20270102);
    std::uniform_int_distribution<int> x(-40, size.width + 40);
    std::uniform_int_distribution<int> y(-40, size.height + 40);
    std::uniform_int_distribution<int> step(-12, 12);
    for (int line = 0; line < kSegments / (kVerticesPerLine - 1); ++line) {
        std::vector<cv::Point> vertices{{x(random), y(random)}};
        for (int k = 1; k < kVerticesPerLine; ++k) {
            vertices.push_back(vertices.back() + cv::Point(step(random), step(random)));
        }
        // As in the city: zone rings B and A, then the streets with their halo.
        (line % 3 == 0 ? overlay.zonesB : line % 3 == 1 ? overlay.zonesA : overlay.lines).push_back(vertices);
    }
    return overlay;
}

void BM_DrawDenseOverlay(benchmark::State& state) {
    const cv::Size size(1920, 1080);
    const overlay::FrameOverlay overlay = denseOverlay(size);
    const cv::Mat ground(size, CV_8UC3, cv::Scalar(70, 90, 60));
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    std::unique_ptr<overlay::DrawingBands> bands;
    if (threads > 1) bands = std::make_unique<overlay::DrawingBands>(threads);
    cv::Mat image;
    for (auto _ : state) {
        state.PauseTiming();
        ground.copyTo(image);
        state.ResumeTiming();
        overlay::drawOverlay(image, overlay, bands.get());
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_DrawDenseOverlay)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
