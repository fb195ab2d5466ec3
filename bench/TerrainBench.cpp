// Pixel to ground on an elevation model, per ray, beside the plane's cost for
// the same rays.
//
// BM_TerrainRay/{crs}: TerrainModel::intersect of one ray on a synthetic 1 m
// model of rolling hills (2,000 x 2,000 cells, heights 400 to 560 m), the
// camera 1,000 m above the ground, rays up to 30 degrees off the vertical;
// the model in UTM (its coordinates reached through PROJ) or in WGS 84
// degrees (no transformation). BM_TerrainRayEarthCentred/{crs}: the same rays
// as straight Earth-centred lines of sight. BM_PlaneRay: GeoCamera::imageToGround of one
// ray, the plane model of the same frame. The rays are seeded, so every run
// measures the same work.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <unistd.h>

#include "BenchDatasets.h"
#include "ar/ArCalculator.h"
#include "motion/GeoCamera.h"
#include "spatial/Geodesy.h"
#include "input/TerrainModel.h"

namespace {

// Model centre and camera position share this point, so hills(0, 0) is the ground height straight
// below the camera.
constexpr double kLatitude = 47.2685;
constexpr double kLongitude = 11.3935;
// Cells per side, about 1 m each, so the model reaches 1,000 m from its centre. A ray 30 degrees
// off the vertical, falling 1,080 m to the lowest ground, travels only about 624 m sideways and
// stays inside.
constexpr int kCells = 2000;
constexpr double kAboveGround = 1000.0;  // metres
constexpr int kRays = 4096;

// Both waves have amplitude 40, which bounds the result to 400 to 560. At (0, 0) every sine is
// zero and the height is exactly 480.
double hills(double x, double y) {  // metres from the model's centre
    return 480.0 + 40.0 * std::sin(x / 97.0) * std::cos(y / 131.0) + 40.0 * std::sin((x + y) / 53.0);
}

// Writes the model once per coordinate system and keeps it for the run.
std::shared_ptr<const qvar::TerrainModel> model(bool utm) {
    // The slot is filled only after a successful load, so an exception on the way leaves it empty
    // and the next call starts again. Later calls for the same system return the loaded model
    // without touching GDAL.
    static std::shared_ptr<const qvar::TerrainModel> models[2];
    auto& slot = models[utm ? 1 : 0];
    if (slot) {
        return slot;
    }
    GDALAllRegister();
    const std::string path = std::string("/vsimem/terrain_bench_") + (utm ? "utm" : "wgs84") + ".tif";
    OGRSpatialReference reference;
    reference.SetFromUserInput(utm ? "EPSG:32632" : "EPSG:4326");
    // EPSG:4326 puts latitude first. This setting makes x longitude and y latitude, the order in
    // which the centre is given here and to the transformation below.
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    double centreX = kLongitude;
    double centreY = kLatitude;
    // Degrees that span one metre. A degree of longitude shrinks with the cosine of the latitude:
    // 111,320 x 0.6786 is about 75,540 m here, so a cell is about 1.32e-5 degrees wide.
    double cellX = 1.0 / (111320.0 * std::cos(kLatitude * 0.017453292519943295));
    double cellY = 1.0 / 111132.0;
    if (utm) {
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> toUtm(OGRCreateCoordinateTransformation(&wgs84, &reference));
        // Converts the centre in place: from here on centreX and centreY are metres, matching the
        // cell sizes of 1.0.
        toUtm->Transform(1, &centreX, &centreY);
        cellX = 1.0;
        cellY = 1.0;
    }
    {
        // The inner scope destroys the dataset, which flushes and closes the file, before load
        // opens the same path.
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), kCells, kCells, 1, GDT_Float32, nullptr));
        // The origin is the outer corner of the north-west cell, half the model's extent from the
        // centre. The row step is negative because rows run southwards.
        double transform[6] = {centreX - 0.5 * kCells * cellX, cellX, 0.0, centreY + 0.5 * kCells * cellY, 0.0, -cellY};
        dataset->SetGeoTransform(transform);
        dataset->SetSpatialRef(&reference);
        std::vector<float> cells(static_cast<std::size_t>(kCells) * kCells);
        for (int row = 0; row < kCells; ++row) {
            for (int column = 0; column < kCells; ++column) {
                // Samples at cell centres, in metres for both systems, so the two models hold
                // identical heights. Column 0 gives x = -999.5 and row 0 gives y = 999.5.
                cells[static_cast<std::size_t>(row) * kCells + column] =
                    static_cast<float>(hills(column + 0.5 - 0.5 * kCells, 0.5 * kCells - row - 0.5));
            }
        }
        if (dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kCells, kCells, cells.data(), kCells, kCells,
                                                GDT_Float32, 0, 0, nullptr) != CE_None) {
            throw std::runtime_error("cannot write the benchmark's elevation model");
        }
    }
    slot = qvar::TerrainModel::load(path, qvar::VerticalDatum::kMeanSeaLevel);
    return slot;
}

// Returns unit vectors in north, east, down axes; the third component is positive because every
// ray descends. The fixed seed gives both ray benchmarks the same sequence.
std::vector<Eigen::Vector3d> directions() {
    std::mt19937 random(15);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Eigen::Vector3d> rays;
    for (int k = 0; k < kRays; ++k) {
        // The square root spreads the rays nearly evenly over the cone instead of crowding them
        // round the vertical: a draw of 0.25 gives 15 degrees, not 7.5.
        const double offNadir = 30.0 * 0.017453292519943295 * std::sqrt(unit(random));
        const double azimuth = 6.283185307179586 * unit(random);
        rays.emplace_back(std::sin(offNadir) * std::cos(azimuth), std::sin(offNadir) * std::sin(azimuth),
                          std::cos(offNadir));
    }
    return rays;
}

// Model and rays are prepared before the loop, so only the intersection and the small bookkeeping
// around it are timed.
void BM_TerrainRay(benchmark::State& state) {
    const auto terrain = model(state.range(0) == 1);
    const std::vector<Eigen::Vector3d> rays = directions();
    const Eigen::Vector3d camera(kLatitude, kLongitude, hills(0.0, 0.0) + kAboveGround);
    std::size_t k = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto hit = terrain->intersect(camera, rays[k]);
        // Rays that end in another way may cost a different amount, so the share that met the
        // ground is reported beside the time.
        hits += hit.outcome == qvar::RayOutcome::kGround ? 1 : 0;
        benchmark::DoNotOptimize(hit);
        k = (k + 1) % rays.size();
    }
    state.counters["hitRatio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetLabel(state.range(0) == 1 ? "UTM model" : "WGS 84 model");
}
BENCHMARK(BM_TerrainRay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same rays on the curved Earth: straight Earth-centred lines of sight
// from the same camera (TerrainModel::intersectEarthCentred), the path of
// every engine that has a model.
void BM_TerrainRayEarthCentred(benchmark::State& state) {
    const auto terrain = model(state.range(0) == 1);
    const Eigen::Vector3d camera(kLatitude, kLongitude, hills(0.0, 0.0) + kAboveGround);
    qvar::spatial::EarthRay base;
    base.position = camera;
    base.origin = qvar::spatial::geodeticToEcef(camera.x(), camera.y(), camera.z(), base.ellipsoid);
    base.ecefToNed = qvar::spatial::ecefToNedRotation(camera.x(), camera.y());
    std::vector<qvar::spatial::EarthRay> rays;
    for (const Eigen::Vector3d& direction : directions()) {
        qvar::spatial::EarthRay ray = base;
        ray.directionNed = direction;
        ray.direction = base.ecefToNed.transpose() * direction;
        rays.push_back(ray);
    }
    std::size_t k = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto hit = terrain->intersectEarthCentred(rays[k]);
        hits += hit.outcome == qvar::RayOutcome::kGround ? 1 : 0;
        benchmark::DoNotOptimize(hit);
        k = (k + 1) % rays.size();
    }
    state.counters["hitRatio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    state.SetLabel(state.range(0) == 1 ? "UTM model, curved Earth" : "WGS 84 model, curved Earth");
}
BENCHMARK(BM_TerrainRayEarthCentred)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PlaneRay(benchmark::State& state) {
    qvar::motion::GeoCamera camera;
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.02025);
    camera.setAngleOfView(60.0);
    // The angle 1.0472 rad is the 60 degrees set above, and -pi/2 points the camera straight down.
    // The last value is 430: with the plane 50 m above the telemetry's ground height, as the
    // footprint interface describes it, the plane lies at 480, the hills' height at the centre.
    const qvar::GeoInfo geo{0.0, 0.0, 0.0, kLatitude, kLongitude, hills(0.0, 0.0) + kAboveGround,
                            0.0, -1.5707963267948966, 0.0, 1.0471975511965976, hills(0.0, 0.0) - 50.0};
    camera.update(geo);
    // The same directions, as camera-frame rays.
    std::vector<qvar::spatial::Points3> rays;
    for (const Eigen::Vector3d& direction : directions()) {
        qvar::spatial::Points3 ray(3, 1);
        // The transpose of a rotation is its inverse, so this turns a north, east, down direction
        // into the camera frame. It needs the pose set by update, and is done here to stay out of
        // the timing.
        ray.col(0) = camera.cameraToNed().transpose() * direction;
        rays.push_back(ray);
    }
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(camera.imageToGround(rays[k]));
        k = (k + 1) % rays.size();
    }
}
BENCHMARK(BM_PlaneRay)->Unit(benchmark::kMicrosecond);

}  // namespace

// The per-frame overlay cost with an elevation model against the cost without
// one, for the same vertices: BM_OverlayOnTerrain/1 lays 2,000 lines of about
// 300 m on a 5 m model (densified at load to about 60 vertices each);
// BM_OverlayOnTerrain/0 projects the same lines densified alike beforehand,
// without a model. The heights come from the model once, at load, so the two
// should cost the same.
namespace {

// Discards all output. Having no buffer, it receives each character in overflow, and returning a
// value other than end-of-file reports success; the base class would report failure and put the
// stream in an error state.
class QuietStream : public std::streambuf {
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Mode "wb" replaces earlier contents, so repeated runs of a benchmark do not append. Returning
// the path lets callers write and name a file in one expression.
std::string writeText(const std::string& path, const std::string& text) {
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    VSIFWriteL(text.data(), 1, text.size(), file);
    VSIFCloseL(file);
    return path;
}

void BM_OverlayOnTerrain(benchmark::State& state) {
    const bool withModel = state.range(0) == 1;
    GDALAllRegister();
    // A 5 m model: 600 x 600 cells in UTM around the town.
    static const std::string modelPath = [] {
        // Runs once, as the initialiser of a static, so later calls reuse the file already in
        // memory.
        const std::string path = "/vsimem/terrain_bench_overlay.tif";
        OGRSpatialReference utm;
        utm.SetFromUserInput("EPSG:32632");
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> toUtm(OGRCreateCoordinateTransformation(&wgs84, &utm));
        double x = kLongitude;
        double y = kLatitude;
        toUtm->Transform(1, &x, &y);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), 600, 600, 1, GDT_Float32, nullptr));
        double transform[6] = {x - 1500.0, 5.0, 0.0, y + 1500.0, 0.0, -5.0};
        dataset->SetGeoTransform(transform);
        dataset->SetSpatialRef(&utm);
        std::vector<float> cells(600 * 600);
        for (int row = 0; row < 600; ++row) {
            for (int column = 0; column < 600; ++column) {
                cells[static_cast<std::size_t>(row) * 600 + column] =
                    static_cast<float>(hills(5.0 * column - 1500.0, 1500.0 - 5.0 * row));
            }
        }
        if (dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 600, 600, cells.data(), 600, 600, GDT_Float32, 0,
                                                0, nullptr) != CE_None) {
            throw std::runtime_error("cannot write the benchmark's elevation model");
        }
        return path;
    }();
    // Loaded without regard to withModel, because the run without a model also needs the cell size
    // to cut its lines.
    const auto terrain = qvar::TerrainModel::load(modelPath, qvar::VerticalDatum::kMeanSeaLevel);
    // Degrees per piece: a cell size of 5 gives about 4.52e-5, which cuts a northward line of
    // 0.0027 degrees into 60 pieces and an eastward one of 0.004 into 89.
    const double segment = terrain->cellSize() / 110574.0;  // as the dataset is densified at load

    // Seeded afresh in each call, so both variants draw the same 2,000 lines.
    std::mt19937 random(7);
    // Starts lie within about 600 m east or west and 620 m north or south of the centre; with 300
    // m of line added they stay inside the model's 1,500 m half-width.
    std::uniform_real_distribution<double> spread(-0.008, 0.008);
    std::uniform_real_distribution<double> turn(0.0, 6.283185307179586);
    std::string features;
    for (int i = 0; i < 2000; ++i) {
        const double x = kLongitude + spread(random);
        const double y = kLatitude + 0.7 * spread(random);
        const double angle = turn(random);
        OGRLineString line;
        line.addPoint(x, y);
        // The two factors differ to offset the narrower degree of longitude: both come to about
        // 300 m on the ground, whatever the angle.
        line.addPoint(x + 0.004 * std::cos(angle), y + 0.0027 * std::sin(angle));
        if (!withModel) {
            line.segmentize(segment);
        }
        char* json = line.exportToJson();
        features += std::string(i == 0 ? "" : ",") + R"({"type":"Feature","properties":{},"geometry":)" + json + "}";
        CPLFree(json);
    }
    // Keeps the two variants' files apart in the in-memory file system.
    const std::string suffix = withModel ? "model" : "plane";
    const std::string dataset = writeText("/vsimem/terrain_bench_lines_" + suffix + ".geojson",
                                          R"({"type":"FeatureCollection","features":[)" + features + "]}");
    const std::string settings = writeText(
        "/vsimem/terrain_bench_camera_" + suffix + ".xml",
        "<Configuration si=\"0\">" +
            (withModel ? "<ElevationModel file=\"" + modelPath + "\"/>" : std::string()) +
            "<Options><Camera aov=\"60\"><pixelSize Width=\"1920\" Height=\"1080\"/>"
            "<frameSize Width=\"36\" Height=\"20.25\"/></Camera></Options></Configuration>");

    // Silences standard output while the calculator is built, so that its progress lines do not
    // mix with the benchmark's report. The old buffer must be back before quiet is destroyed.
    QuietStream quiet;
    std::streambuf* previous = std::cout.rdbuf(&quiet);
    std::map<std::string, std::string> parameters{{"settings_file", settings}, {"vector_url", dataset}};
    qvar::ArCalculator calculator(parameters);
    std::cout.rdbuf(previous);
    // The camera stands about 1,000 m south of the lines' centre and is pitched 0.7 rad, about 40
    // degrees, downwards.
    const qvar::GeoInfo geo{0.0, 0.0, 0.0, kLatitude - 0.009, kLongitude, 1500.0, 0.0, -0.7, 0.0,
                            1.0471975511965976, 430.0};
    calculator.updateProjectionCamera(geo);
    // Counted after loading, so the counter includes the vertices added at load and shows whether
    // both variants really project the same amount.
    std::size_t vertices = 0;
    for (const auto& line : calculator.context().lines()) vertices += line.size();
    for (auto _ : state) {
        calculator.computeOverlay(1920, 1080);
        benchmark::DoNotOptimize(calculator.linePixels().data());
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    state.SetLabel(withModel ? "on the elevation model" : "plane, same vertices");
}
BENCHMARK(BM_OverlayOnTerrain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// A model too large to hold: BM_LargeModel/20000 writes a 20000 x 20000
// Float32 GeoTIFF (1.6 GB, tiled, in the folder of $TMPDIR or /tmp, removed
// afterwards; never kept), then measures in one pass the time from opening
// the model to its first ray's ground point (firstRay_s), and the resident
// memory of three footprint calculators that name it (they share one model)
// after each has located rays spread over the whole model (rss_MiB, and
// peak_rss_MiB from the opening on; rss_before_MiB before it). Run it in a
// process of its own: --benchmark_filter=BM_LargeModel.
namespace {

bool forgetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// Heights of the large model (metres) at cell (column, row).
float largeModelHeight(int column, int row) {
    return static_cast<float>(hills(column * 2.0, row * 2.0) + 0.01 * (column % 97));
}

std::string writeLargeModel(int cells) {
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/qvar_bench_large_model_" +
                             std::to_string(::getpid()) + ".tif";
    GDALAllRegister();
    OGRSpatialReference utm;
    utm.SetFromUserInput("EPSG:32632");
    const char* options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=YES", nullptr};
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::unique_ptr<GDALDataset> dataset(
        driver->Create(path.c_str(), cells, cells, 1, GDT_Float32, const_cast<char**>(options)));
    if (!dataset) {
        throw std::runtime_error("cannot create " + path);
    }
    // 2 m cells around the town (UTM 32 N).
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toUtm(OGRCreateCoordinateTransformation(&wgs84, &utm));
    double x = kLongitude;
    double y = kLatitude;
    toUtm->Transform(1, &x, &y);
    double transform[6] = {x - cells, 2.0, 0.0, y + cells, 0.0, -2.0};
    dataset->SetGeoTransform(transform);
    dataset->SetSpatialRef(&utm);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    std::vector<float> block(256 * 256);
    const int blocks = (cells + 255) / 256;
    for (int blockRow = 0; blockRow < blocks; ++blockRow) {
        for (int blockColumn = 0; blockColumn < blocks; ++blockColumn) {
            for (int r = 0; r < 256; ++r) {
                for (int c = 0; c < 256; ++c) {
                    block[static_cast<std::size_t>(r) * 256 + c] =
                        largeModelHeight(blockColumn * 256 + c, blockRow * 256 + r);
                }
            }
            if (band->WriteBlock(blockColumn, blockRow, block.data()) != CE_None) {
                throw std::runtime_error("cannot write " + path);
            }
        }
        dataset->FlushCache(false);
    }
    return path;
}

void BM_LargeModel(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    const std::string model = writeLargeModel(cells);
    const std::string settings = writeText("/vsimem/terrain_bench_large_camera.xml",
                                           "<Configuration si=\"0\"><ElevationModel file=\"" + model +
                                               "\"/><Options><Camera aov=\"60\"><pixelSize Width=\"1920\" "
                                               "Height=\"1080\"/><frameSize Width=\"36\" Height=\"20.25\"/>"
                                               "</Camera></Options></Configuration>");
    const std::string dataset = writeText(
        "/vsimem/terrain_bench_large_lines.geojson",
        std::string(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)") +
            R"("geometry":{"type":"LineString","coordinates":[[11.39,47.268],[11.397,47.269]]}}]})");
    const qvar::spatial::NedOrigin centre =
        qvar::spatial::nedOrigin(Eigen::Vector3d(kLatitude, kLongitude, 0.0), qvar::spatial::Ellipsoid{});
    double firstRay = 0.0;
    double rssBefore = 0.0;
    double rss = 0.0;
    double peak = 0.0;
    double shared = 0.0;
    std::size_t hits = 0;
    for (auto _ : state) {
        rssBefore = qvar::bench::statusMiB("VmRSS");
        const bool peakKnown = forgetPeakMemory();
        const auto opening = std::chrono::steady_clock::now();
        std::shared_ptr<const qvar::TerrainModel> terrain =
            qvar::TerrainModel::load(model, qvar::VerticalDatum::kMeanSeaLevel);
        const auto first = terrain->intersect(Eigen::Vector3d(kLatitude, kLongitude, 2500.0), Eigen::Vector3d(0, 0, 1));
        firstRay = std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
        if (first.outcome != qvar::RayOutcome::kGround) {
            state.SkipWithError("the first ray missed the model");
            break;
        }
        // Three engines naming the file: one model between them.
        std::vector<std::unique_ptr<qvar::ArCalculator>> calculators;
        QuietStream quiet;
        std::streambuf* previous = std::cout.rdbuf(&quiet);
        for (int k = 0; k < 3; ++k) {
            std::map<std::string, std::string> parameters{{"settings_file", settings}, {"vector_url", dataset}};
            calculators.push_back(std::make_unique<qvar::ArCalculator>(parameters));
        }
        std::cout.rdbuf(previous);
        terrain.reset();
        shared = calculators[0]->terrain() == calculators[1]->terrain() &&
                         calculators[1]->terrain() == calculators[2]->terrain()
                     ? 1.0
                     : 0.0;
        // Rays over the whole model from each of them.
        std::mt19937 random(3);
        std::uniform_real_distribution<double> across(-0.95 * cells, 0.95 * cells);
        for (const auto& calculator : calculators) {
            for (int k = 0; k < 3000; ++k) {
                const Eigen::Vector3d camera = qvar::spatial::nedToGeodetic(centre, across(random), across(random), -2500.0);
                const auto hit = calculator->terrain()->intersect(camera, Eigen::Vector3d(0.3, 0.2, 1.0));
                hits += hit.outcome == qvar::RayOutcome::kGround ? 1 : 0;
            }
        }
        rss = qvar::bench::statusMiB("VmRSS");
        peak = peakKnown ? qvar::bench::statusMiB("VmHWM") : std::nan("");
    }
    state.counters["firstRay_s"] = firstRay;
    state.counters["rss_before_MiB"] = rssBefore;
    state.counters["rss_MiB"] = rss;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["oneModel"] = shared;
    state.counters["hits"] = static_cast<double>(hits);
    VSIUnlink(model.c_str());
}
BENCHMARK(BM_LargeModel)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
