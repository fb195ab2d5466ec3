// The 2D AR engine's per-frame call as a host makes it, through the public
// interface: frameProcess (synchronous) on the datasets of 100000 vertices of
// ProjectionBench.cpp (long lines, short lines, points), seen by the same
// camera. The host passes
// the same four collections every frame. bench/python_frame_process_bench.py
// times the same call through the Python module and compares the two.
//
// With QVAR_BENCH_DATASET set, the dataset is also written to that file (and
// loaded from it), so that the Python benchmark loads the very same one.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <cpl_vsi.h>

#include "BenchDatasets.h"
#include "qv_ar_engine/ArEngine.h"

namespace qvar::bench {
std::string writeProjectionDataset(const std::string& shape, std::size_t total);
}

namespace {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

// The projection benchmarks' camera pose as the record's integers: yaw 0.3,
// pitch 0.02, roll -0.01, gimbal yaw 0.1 and pitch -1.2 radians, field of view
// 1.2863 radians, 300 m above ground at 0 m, latitude 47, longitude 8. The
// Python benchmark builds the same bytes.
qvar::TelemetryRecord benchmarkTelemetry() {
    qvar::TelemetryRecord record;
    std::memset(&record, 0, sizeof record);
    record.platformYaw = 3000;
    record.platformPitch = 200;
    record.platformRoll = -100;
    record.latitude = 470000000;
    record.longitude = 80000000;
    record.altitude = 30000;
    record.fieldOfView = 12863;
    record.gimbalYaw = 1000;
    record.gimbalPitch = -12000;
    record.gimbalRoll = 0;
    record.groundHeight = 0;
    return record;
}

// The dataset's name: the /vsimem/ file, or the file QVAR_BENCH_DATASET names
// with the same bytes.
std::string datasetPath(const std::string& shape, std::size_t total) {
    const std::string memory = qvar::bench::writeProjectionDataset(shape, total);
    const char* file = std::getenv("QVAR_BENCH_DATASET");
    if (file == nullptr || *file == '\0') {
        return memory;
    }
    vsi_l_offset length = 0;
    const GByte* bytes = VSIGetMemFileBuffer(memory.c_str(), &length, FALSE);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    if (!out) {
        throw std::runtime_error(std::string("cannot write ") + file);
    }
    VSIUnlink(memory.c_str());
    return file;
}

void BM_FrameProcess(benchmark::State& state, const std::string& shape) {
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    qvar::bench::NullOutput silence;
    const std::string path = datasetPath(shape, total);
    const std::string settings = std::string(QVAR_SOURCE_DIR) + "/data/sample/camera.xml";
    std::shared_ptr<qvar::ArEngine> engine = qvar::create2dArEngine(path, settings);
    engine->start(true);
    const qvar::TelemetryRecord telemetry = benchmarkTelemetry();
    qvar::PixelPoints points;
    qvar::PixelPolylines lines;
    qvar::PixelPolylines zonesA;
    qvar::PixelPolylines zonesB;
    // The first frame sizes the collections.
    engine->frameProcess(true, nullptr, 0, kFrameWidth, kFrameHeight, telemetry, points, lines, zonesA, zonesB);
    std::size_t pixels = points.size();
    for (const auto& line : lines) {
        pixels += line.size();
    }
    for (auto _ : state) {
        engine->frameProcess(true, nullptr, 0, kFrameWidth, kFrameHeight, telemetry, points, lines, zonesA,
                             zonesB);
        benchmark::DoNotOptimize(lines.data());
    }
    engine->stop();
    state.counters["pixels"] = static_cast<double>(pixels);
    state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK_CAPTURE(BM_FrameProcess, long, std::string("long"))
    ->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameProcess, short, std::string("short"))
    ->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrameProcess, points, std::string("points"))
    ->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
