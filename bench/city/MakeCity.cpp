// Writes a city of short lines for runs of the overlay tool at scale:
//   qvar_make_city OUT.fgb LINES [LATITUDE LONGITUDE]
// LINES lines of 10 vertices, 6 m apart in a random walk, their starts spread
// at a constant density (1000 lines within 300 m of the centre, 100 times as
// many within ten times the distance) around the centre (default: the sample
// town, which the sample flight looks at), heights 0 to 30 m. FlatGeobuf, so
// that GDAL reads it feature by feature.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

namespace {

constexpr std::size_t kVerticesPerLine = 10;
constexpr double kWalkStep = 6.0;                 // metres
constexpr double kRadiusPer1000Lines = 300.0;     // metres
constexpr double kMetresPerDegree = 111320.0;     // of latitude, near enough
constexpr double kPi = 3.141592653589793;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s OUT.fgb LINES [LATITUDE LONGITUDE]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::size_t lines = std::strtoull(argv[2], nullptr, 10);
    const double latitude = argc == 5 ? std::atof(argv[3]) : 47.2685;
    const double longitude = argc == 5 ? std::atof(argv[4]) : 11.3935;
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("FlatGeobuf");
    if (driver == nullptr) {
        std::fprintf(stderr, "GDAL has no FlatGeobuf driver\n");
        return 1;
    }
    GDALDataset* dataset = driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (dataset == nullptr) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer("city", &wgs84, wkbLineString25D, nullptr);
    const double radius = kRadiusPer1000Lines * std::sqrt(static_cast<double>(lines) / 1000.0);
    const double metresPerDegreeEast = kMetresPerDegree * std::cos(latitude * kPi / 180.0);
    std::mt19937_64 random(20270102);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> step(-kWalkStep, kWalkStep);
    std::uniform_real_distribution<double> height(0.0, 30.0);
    for (std::size_t i = 0; i < lines; ++i) {
        const double r = radius * std::sqrt(unit(random));
        const double angle = 2.0 * kPi * unit(random);
        double north = r * std::cos(angle);
        double east = r * std::sin(angle);
        OGRLineString line;
        line.setNumPoints(static_cast<int>(kVerticesPerLine));
        for (std::size_t k = 0; k < kVerticesPerLine; ++k) {
            line.setPoint(static_cast<int>(k), longitude + east / metresPerDegreeEast,
                          latitude + north / kMetresPerDegree, height(random));
            north += step(random);
            east += step(random);
        }
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetGeometry(&line);
        if (layer->CreateFeature(&feature) != OGRERR_NONE) {
            std::fprintf(stderr, "cannot write a feature to %s\n", path.c_str());
            GDALClose(dataset);
            return 1;
        }
    }
    GDALClose(dataset);
    return 0;
}
