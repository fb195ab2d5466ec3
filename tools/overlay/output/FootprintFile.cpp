#include "overlay/output/FootprintFile.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include <cpl_string.h>
#include <cpl_time.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "overlay/GdalErrorCapture.h"
#include "overlay/input/InputError.h"

namespace overlay {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLayerName = "footprints";
constexpr const char* kTimeField = "time";
// OGR's time zone flag for UTC.
constexpr int kUtc = 100;
// The last second of year 9999: a later time stamp (the field takes years of
// four digits) leaves the time empty.
constexpr std::uint64_t kLastSecond = 253402300799u;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The vector driver that writes files with `path`'s extension: a few common
// ones by name, else the first writing driver that lists the extension.
GDALDriver* driverFor(const std::string& path) {
    std::string extension = lowerCase(fs::path(path).extension().string());
    if (!extension.empty()) extension.erase(0, 1);
    static const std::map<std::string, std::string> preferred = {
        {"gpkg", "GPKG"}, {"geojson", "GeoJSON"}, {"json", "GeoJSON"}, {"kml", "KML"},
        {"shp", "ESRI Shapefile"}, {"gml", "GML"}, {"csv", "CSV"}, {"fgb", "FlatGeobuf"}};
    GDALDriverManager* drivers = GetGDALDriverManager();
    if (const auto found = preferred.find(extension); found != preferred.end()) {
        if (GDALDriver* driver = drivers->GetDriverByName(found->second.c_str())) return driver;
    }
    for (int i = 0; i < drivers->GetDriverCount() && !extension.empty(); ++i) {
        GDALDriver* driver = drivers->GetDriver(i);
        if (driver->GetMetadataItem(GDAL_DCAP_VECTOR) == nullptr ||
            driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr) {
            continue;
        }
        const char* listed = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
        if (listed == nullptr) listed = driver->GetMetadataItem(GDAL_DMD_EXTENSION);
        if (listed == nullptr) continue;
        const CPLStringList extensions(CSLTokenizeString(listed));
        for (int k = 0; k < extensions.size(); ++k) {
            if (lowerCase(extensions[k]) == extension) return driver;
        }
    }
    return nullptr;
}

}  // namespace

struct FootprintFile::State {
    std::string path;
    fs::path staging;  // folder of the file while it is written
    std::unique_ptr<GDALDataset> dataset;
    OGRLayer* layer = nullptr;
    OGRLineString track;
    bool timed = false;
};

FootprintFile::FootprintFile(const std::string& path, bool timed) : state_(std::make_unique<State>()) {
    GDALAllRegister();
    state_->path = path;
    state_->timed = timed;
    GDALDriver* driver = driverFor(path);
    if (driver == nullptr) {
        throw InputError(path, "no GDAL driver writes vector files with this extension");
    }
    const fs::path target(path);
    state_->staging = target.parent_path() / ("." + target.filename().string() + ".partial");
    std::error_code ignored;
    fs::remove_all(state_->staging, ignored);
    fs::create_directories(state_->staging, ignored);
    const std::string staged = (state_->staging / target.filename()).string();
    GdalErrorCapture errors;
    state_->dataset.reset(driver->Create(staged.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (state_->dataset) {
        state_->layer = state_->dataset->CreateLayer(kLayerName, &wgs84, wkbUnknown, nullptr);
    }
    if (state_->layer == nullptr) {
        state_->dataset.reset();
        fs::remove_all(state_->staging, ignored);
        throw InputError(path, "cannot create the footprint file" +
                                   (errors.any() ? ": " + errors.firstMessage() : std::string()));
    }
    const std::pair<const char*, OGRFieldType> fields[] = {
        {"kind", OFTString},          {"frame", OFTInteger},       {"centre_lon", OFTReal},
        {"centre_lat", OFTReal},      {"centre_height", OFTReal},  {"centre_outcome", OFTInteger},
        {"camera_lon", OFTReal},      {"camera_lat", OFTReal},     {"camera_alt", OFTReal}};
    for (const auto& [name, type] : fields) {
        OGRFieldDefn field(name, type);
        state_->layer->CreateField(&field);
    }
    if (timed) {
        OGRFieldDefn field(kTimeField, OFTDateTime);
        state_->layer->CreateField(&field);
    }
}

FootprintFile::~FootprintFile() {
    if (state_ && state_->dataset) {
        state_->dataset.reset();
        std::error_code ignored;
        fs::remove_all(state_->staging, ignored);
    }
}

void FootprintFile::add(std::size_t number, const qvar::FrameFootprint& footprint, double longitude,
                        double latitude, double altitude, std::optional<std::uint64_t> time) {
    OGRFeature feature(state_->layer->GetLayerDefn());
    feature.SetField("kind", "footprint");
    feature.SetField("frame", static_cast<int>(number));
    if (footprint.centre.outcome == qvar::RayOutcome::kGround) {
        feature.SetField("centre_lon", footprint.centre.position.x);
        feature.SetField("centre_lat", footprint.centre.position.y);
        feature.SetField("centre_height", footprint.centre.position.z);
    }
    feature.SetField("centre_outcome", static_cast<int>(footprint.centre.outcome));
    feature.SetField("camera_lon", longitude);
    feature.SetField("camera_lat", latitude);
    feature.SetField("camera_alt", altitude);
    if (state_->timed && time && *time / 1000000u <= kLastSecond) {
        const std::uint64_t seconds = *time / 1000000u;
        const std::uint64_t milliseconds = *time % 1000000u / 1000u;
        std::tm utc{};
        CPLUnixTimeToYMDHMS(static_cast<GIntBig>(seconds), &utc);
        feature.SetField(kTimeField, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                         static_cast<float>(utc.tm_sec) + static_cast<float>(milliseconds) / 1000.0f, kUtc);
    }
    if (!footprint.outline.empty()) {
        auto ring = std::make_unique<OGRLinearRing>();
        for (const qvar::GroundPoint& vertex : footprint.outline) {
            ring->addPoint(vertex.position.x, vertex.position.y);
        }
        OGRPolygon polygon;
        polygon.addRingDirectly(ring.release());
        feature.SetGeometry(&polygon);
    }
    if (state_->layer->CreateFeature(&feature) != OGRERR_NONE) {
        throw InputError(state_->path, "cannot write frame " + std::to_string(number) + "'s footprint");
    }
    state_->track.addPoint(longitude, latitude, altitude);
    ++frames_;
}

void FootprintFile::commit() {
    OGRFeature track(state_->layer->GetLayerDefn());
    track.SetField("kind", "track");
    if (state_->track.getNumPoints() >= 2) {
        track.SetGeometry(&state_->track);
    }
    if (state_->layer->CreateFeature(&track) != OGRERR_NONE) {
        throw InputError(state_->path, "cannot write the flight track");
    }
    {
        GdalErrorCapture errors;
        state_->dataset.reset();  // closing writes the file out
        if (errors.any()) throw InputError(state_->path, "cannot write: " + errors.firstMessage());
    }
    // Every file the driver wrote (a shapefile has several) moves beside the target.
    const fs::path folder = fs::path(state_->path).parent_path();
    for (const fs::directory_entry& entry : fs::directory_iterator(state_->staging)) {
        const fs::path destination = folder / entry.path().filename();
        std::error_code ignored;
        fs::remove(destination, ignored);
        fs::rename(entry.path(), destination);
    }
    fs::remove_all(state_->staging);
}

}  // namespace overlay
