#include "BenchDatasets.h"

#include <malloc.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>

#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "input/ArContext.h"
#include "spatial/Geodesy.h"

namespace qvar::bench {
namespace {

constexpr unsigned kSeed = 20250114;
// Start points of lines and point features lie within this distance (metres)
// of the point the camera looks at; about half of the vertices fall into the
// frame.
constexpr double kScatterRadius = 205.0;
constexpr double kWalkStep = 6.0;  // metres between the vertices of a line
// City lines spread at a constant density: 1000 lines within this radius
// (metres) of the view centre, 100 times as many within 10 times the radius.
constexpr double kCityRadiusPer1000Lines = 300.0;

}  // namespace

const std::string& settingsPath() {
    static const std::string path = std::string(QVAR_SOURCE_DIR) + "/data/sample/camera.xml";
    return path;
}

GeoInfo framePose() {
    GeoInfo geo{};
    geo[kYaw] = 0.3;
    geo[kPitch] = 0.02;
    geo[kRoll] = -0.01;
    geo[kLatitude] = 47.0;
    geo[kLongitude] = 8.0;
    geo[kAltitude] = 300.0;
    geo[kGimbalYaw] = 0.1;
    geo[kGimbalPitch] = -1.2;
    geo[kGimbalRoll] = 0.0;
    geo[kFieldOfView] = 1.2863;
    geo[kGroundHeight] = 0.0;
    return geo;
}

NullOutput::NullOutput() : previous_(std::cout.rdbuf(this)) {}
NullOutput::~NullOutput() { std::cout.rdbuf(previous_); }

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::LongLines: return "long";
        case Shape::ShortLines: return "short";
        case Shape::OneLine: return "oneLine";
        case Shape::CityLines: return "city";
        default: return "points";
    }
}

std::vector<std::vector<Vertex>> syntheticVertices(std::size_t total, std::size_t lineLength,
                                                   double scatterRadius) {
    const GeoInfo geo = framePose();
    const Eigen::Vector3d origin(geo[kLatitude], geo[kLongitude], geo[kAltitude]);
    const spatial::NedOrigin frame = spatial::nedOrigin(origin, spatial::Ellipsoid());
    // The view centre: the camera looks ahead of itself along its yaw.
    const double ahead = geo[kAltitude] * std::tan(1.5707963267948966 + geo[kGimbalPitch]);
    const double yaw = geo[kYaw] + geo[kGimbalYaw];
    const double centreNorth = ahead * std::cos(yaw);
    const double centreEast = ahead * std::sin(yaw);

    std::mt19937_64 random(kSeed + lineLength);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> step(-kWalkStep, kWalkStep);
    std::uniform_real_distribution<double> height(0.0, 30.0);
    std::vector<std::vector<Vertex>> lines;
    lines.reserve(total / lineLength);
    for (std::size_t done = 0; done < total; done += lineLength) {
        const double radius = scatterRadius * std::sqrt(unit(random));
        const double angle = 6.283185307179586 * unit(random);
        double north = centreNorth + radius * std::cos(angle);
        double east = centreEast + radius * std::sin(angle);
        std::vector<Vertex> line;
        line.reserve(lineLength);
        for (std::size_t k = 0; k < lineLength; ++k) {
            const Eigen::Vector3d g =
                spatial::nedToGeodetic(frame, north, east, geo[kAltitude] - height(random));
            line.push_back(Vertex{g(1), g(0), g(2)});
            north += step(random);
            east += step(random);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// One line of `total` vertices that runs to and fro in rows of 3 km, 25 m
// apart, each vertex 6 m on from the one before and up to 1 m aside: a long
// road that does not cross itself (a random walk of a million vertices
// crosses itself everywhere, and buffering it takes the geometry library
// more than 13 GB).
std::vector<Vertex> meanderingLine(std::size_t total) {
    const GeoInfo geo = framePose();
    const Eigen::Vector3d origin(geo[kLatitude], geo[kLongitude], geo[kAltitude]);
    const spatial::NedOrigin frame = spatial::nedOrigin(origin, spatial::Ellipsoid());
    constexpr double kRowLength = 3000.0;
    constexpr double kRowSpacing = 25.0;
    const auto perRow = static_cast<std::size_t>(kRowLength / kWalkStep);
    std::mt19937_64 random(kSeed);
    std::uniform_real_distribution<double> aside(-1.0, 1.0);
    std::uniform_real_distribution<double> height(0.0, 30.0);
    std::vector<Vertex> line;
    line.reserve(total);
    for (std::size_t k = 0; k < total; ++k) {
        const std::size_t row = k / perRow;
        const double along = kWalkStep * static_cast<double>(k % perRow);
        const double east = (row % 2 == 0 ? along : kRowLength - along) - kRowLength / 2.0;
        const double north = kRowSpacing * static_cast<double>(row) + aside(random);
        const Eigen::Vector3d g = spatial::nedToGeodetic(frame, north, east, geo[kAltitude] - height(random));
        line.push_back(Vertex{g(1), g(0), g(2)});
    }
    return line;
}

std::string writeDataset(Shape shape, std::size_t total) {
    const std::string path = std::string("/vsimem/projection_bench_") + shapeName(shape) + "_" +
                             std::to_string(total) + ".geojson";
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GeoJSON");
    if (driver == nullptr) {
        throw std::runtime_error("GDAL has no GeoJSON driver");
    }
    GDALDataset* dataset = driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (dataset == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    const bool points = shape == Shape::Points;
    OGRLayer* layer =
        dataset->CreateLayer(shapeName(shape), nullptr, points ? wkbPoint25D : wkbLineString25D, nullptr);
    const std::size_t lineLength = points                        ? 1
                                   : shape == Shape::LongLines   ? kLongLineVertices
                                   : shape == Shape::ShortLines  ? kShortLineVertices
                                   : shape == Shape::CityLines   ? kShortLineVertices
                                                                 : total;
    const double radius =
        shape == Shape::CityLines
            ? kCityRadiusPer1000Lines * std::sqrt(static_cast<double>(total / lineLength) / 1000.0)
            : kScatterRadius;
    const std::vector<std::vector<Vertex>> lines =
        shape == Shape::OneLine ? std::vector<std::vector<Vertex>>{meanderingLine(total)}
                                : syntheticVertices(total, lineLength, radius);
    for (const std::vector<Vertex>& line : lines) {
        OGRFeature feature(layer->GetLayerDefn());
        if (points) {
            OGRPoint point(line[0].longitude, line[0].latitude, line[0].height);
            feature.SetGeometry(&point);
        } else {
            OGRLineString string;
            string.setNumPoints(static_cast<int>(line.size()));
            for (std::size_t k = 0; k < line.size(); ++k) {
                string.setPoint(static_cast<int>(k), line[k].longitude, line[k].latitude, line[k].height);
            }
            feature.SetGeometry(&string);
        }
        if (layer->CreateFeature(&feature) != OGRERR_NONE) {
            throw std::runtime_error("cannot write a feature to " + path);
        }
    }
    GDALClose(dataset);
    return path;
}

LoadedDataset& loadedDataset(Shape shape, std::size_t total) {
    static LoadedDataset loaded{Shape::Points, 0, nullptr};
    if (!loaded.calculator || loaded.shape != shape || loaded.total != total) {
        loaded.calculator.reset();
        malloc_trim(0);
        const std::string path = writeDataset(shape, total);
        std::map<std::string, std::string> parameters{{"settings_file", settingsPath()},
                                                      {"vector_url", path}};
        NullOutput silence;
        // A single line of a million vertices is one GeoJSON object larger
        // than the driver reads by default.
        CPLSetConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE", "0");
        loaded = LoadedDataset{shape, total, std::make_unique<ArCalculator>(parameters)};
        // The GeoJSON driver has read the whole text; only the features stay.
        VSIUnlink(path.c_str());
        malloc_trim(0);
    }
    return loaded;
}

double statusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::stod(line.substr(prefix.size())) / 1024.0;  // the file counts kB
        }
    }
    return 0.0;
}

std::size_t vertexCount(const ArContext& context) {
    std::size_t count = context.points().size();
    for (const auto& line : context.lines()) {
        count += line.size();
    }
    return count;
}

}  // namespace qvar::bench
