// One frame's ground footprint (FootprintCalculator::footprint), on the plane
// and on an elevation model, for poses whose border stays within the range
// and for poses whose border leaves it (the outline then follows the range's
// arc).
//
// BM_Footprint/{pose}/{model}: pose 0 straight down at 60 degrees from
// 1,000 m; 1 ten degrees below the horizon at 60 degrees (the top of the
// frame beyond the range, its corners over the horizon); 2 eleven degrees
// below the horizon at 144.6 degrees from 11,000 m. Model 0: the plane;
// 1: a 1 m model of rolling hills, 2,000 x 2,000 cells around the point below
// the camera. The range is the default 10 km. One calculator per run; the
// telemetry is the same every frame, so every iteration does the same work.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "qv_ar_engine/GroundFootprint.h"

namespace {

constexpr double kLatitude = 47.2685;
constexpr double kLongitude = 11.3935;
constexpr int kCells = 2000;
constexpr double kGroundHeight = 400.0;  // metres, the telemetry's; the plane lies 50 m above

double hills(double x, double y) {  // metres east and north of the model's centre
    return 450.0 + 40.0 * std::sin(x / 97.0) * std::cos(y / 131.0) + 40.0 * std::sin((x + y) / 53.0);
}

const std::string& modelPath() {
    static const std::string path = [] {
        GDALAllRegister();
        const std::string file = "/vsimem/footprint_bench/hills.tif";
        OGRSpatialReference reference;
        reference.SetFromUserInput("EPSG:4326");
        const double cellX = 1.0 / (111320.0 * std::cos(kLatitude * 0.017453292519943295));
        const double cellY = 1.0 / 111132.0;
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        std::unique_ptr<GDALDataset> dataset(driver->Create(file.c_str(), kCells, kCells, 1, GDT_Float32, nullptr));
        double transform[6] = {kLongitude - 0.5 * kCells * cellX, cellX, 0.0,
                               kLatitude + 0.5 * kCells * cellY,  0.0,   -cellY};
        dataset->SetGeoTransform(transform);
        dataset->SetSpatialRef(&reference);
        std::vector<float> cells(static_cast<std::size_t>(kCells) * kCells);
        for (int row = 0; row < kCells; ++row) {
            for (int column = 0; column < kCells; ++column) {
                cells[static_cast<std::size_t>(row) * kCells + column] =
                    static_cast<float>(hills(column + 0.5 - 0.5 * kCells, 0.5 * kCells - row - 0.5));
            }
        }
        if (dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kCells, kCells, cells.data(), kCells, kCells,
                                                GDT_Float32, 0, 0, nullptr) != CE_None) {
            throw std::runtime_error("cannot write the benchmark's elevation model");
        }
        return file;
    }();
    return path;
}

std::string settingsFile(bool withModel) {
    const std::string path = std::string("/vsimem/footprint_bench/camera_") + (withModel ? "model" : "plane") + ".xml";
    const std::string elevation =
        withModel ? "<ElevationModel file=\"" + modelPath() + "\" datum=\"EGM96\"/>" : std::string();
    const std::string text = "<Configuration si=\"0\">" + elevation +
                             "<Options><Camera aov=\"60\"><pixelSize Width=\"1920\" Height=\"1080\"/>"
                             "<frameSize Width=\"36\" Height=\"20.25\"/></Camera></Options></Configuration>";
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    VSIFWriteL(text.data(), 1, text.size(), file);
    VSIFCloseL(file);
    return path;
}

void put(unsigned char* bytes, std::size_t offset, long long value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<unsigned char>(static_cast<unsigned long long>(value) >> (8 * i));
    }
}

// Level, facing north, above the model's centre.
qvar::TelemetryRecord telemetry(double aboveGround, double fieldOfViewDegrees, double gimbalPitchDegrees) {
    constexpr double kRadiansPerDegree = 0.017453292519943295;
    unsigned char bytes[sizeof(qvar::TelemetryRecord)] = {};
    put(bytes, offsetof(qvar::TelemetryRecord, latitude), std::llround(kLatitude * 1e7), 4);
    put(bytes, offsetof(qvar::TelemetryRecord, longitude), std::llround(kLongitude * 1e7), 4);
    put(bytes, offsetof(qvar::TelemetryRecord, altitude), std::llround((kGroundHeight + 50.0 + aboveGround) * 100.0), 4);
    put(bytes, offsetof(qvar::TelemetryRecord, fieldOfView), std::llround(fieldOfViewDegrees * kRadiansPerDegree * 1e4), 2);
    put(bytes, offsetof(qvar::TelemetryRecord, gimbalPitch), std::llround(gimbalPitchDegrees * kRadiansPerDegree * 1e4), 2);
    put(bytes, offsetof(qvar::TelemetryRecord, groundHeight), std::llround(kGroundHeight), 2);
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

void BM_Footprint(benchmark::State& state) {
    const int pose = static_cast<int>(state.range(0));
    const bool withModel = state.range(1) == 1;
    qvar::FootprintCalculator calculator(settingsFile(withModel));
    const qvar::TelemetryRecord record = pose == 0   ? telemetry(1000.0, 60.0, -90.0)
                                         : pose == 1 ? telemetry(1000.0, 60.0, -10.0)
                                                     : telemetry(11000.0, 144.6, -11.0);
    std::size_t vertices = 0;
    for (auto _ : state) {
        const qvar::FrameFootprint footprint = calculator.footprint(1920, 1080, record);
        vertices = footprint.outline.size();
        benchmark::DoNotOptimize(footprint);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    static const char* const kPoses[] = {"nadir 60 deg", "near the horizon 60 deg", "wide 144.6 deg from 11 km"};
    state.SetLabel(std::string(kPoses[pose]) + (withModel ? ", 1 m model" : ", plane"));
}
BENCHMARK(BM_Footprint)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
