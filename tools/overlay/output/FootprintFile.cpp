#include "overlay/output/FootprintFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ctime>
#include <filesystem>
#include <map>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#include <cpl_string.h>
#include <cpl_time.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "overlay/output/CheckedGdalFolder.h"
#include "overlay/GdalErrorCapture.h"
#include "overlay/input/InputError.h"
#include "overlay/output/OutputCommit.h"

namespace overlay {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLayerName = "footprints";
constexpr const char* kTimeField = "time";
// A shapefile holds one kind of geometry: its track (a line) goes into a
// second shapefile beside it, named with this suffix ("flight_track.shp").
constexpr const char* kShapefileDriver = "ESRI Shapefile";
constexpr const char* kTrackSuffix = "_track";
// The detections: a second layer, or in a format of one layer per file a
// second file beside the first ("flight_detections.geojson").
constexpr const char* kDetectionLayerName = "detections";
constexpr const char* kDetectionSuffix = "_detections";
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

// Whether a file of the driver holds a second layer written frame by frame
// beside the first: a format of several layers whose files take features of
// either layer in any order (a KML file writes its layers one after the
// other), asked of a file made in memory. A shapefile holds one layer,
// whatever the driver says of a folder of them.
bool holdsSeveralLayers(GDALDriver* driver, const std::string& extension) {
    if (std::string(driver->GetDescription()) == kShapefileDriver) return false;
    const char* several = driver->GetMetadataItem(GDAL_DCAP_MULTIPLE_VECTOR_LAYERS);
    if (several == nullptr || !EQUAL(several, "YES")) return false;
    GdalErrorCapture quiet;
    const std::string folder = "/vsimem/qvar_footprint_probe_" + std::to_string(reinterpret_cast<std::uintptr_t>(&quiet));
    const std::string probe = folder + "/probe" + extension;
    bool interleaved = false;
    {
        std::unique_ptr<GDALDataset> dataset(driver->Create(probe.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        interleaved = dataset && dataset->TestCapability(ODsCRandomLayerWrite);
    }
    VSIRmdirRecursive(folder.c_str());
    return interleaved;
}

// The type of a "time" field in the driver's files: a date and time where the
// format has them, else text (a shapefile's dates hold no time of day, which
// would give every frame of a flight the same time).
OGRFieldType timeFieldType(GDALDriver* driver) {
    const char* types = driver->GetMetadataItem(GDAL_DMD_CREATIONFIELDDATATYPES);
    if (types == nullptr) return OFTDateTime;
    const CPLStringList listed(CSLTokenizeString(types));
    return listed.FindString("DateTime") >= 0 ? OFTDateTime : OFTString;
}

// Sets a "time" field from microseconds since 1970 (UTC); a time beyond the
// field's years leaves it empty. A text field gets the ISO 8601 form,
// "2023-11-14T22:13:20.100Z".
void setTime(OGRFeature& feature, int index, std::uint64_t time) {
    if (time / 1000000u > kLastSecond) return;
    const std::uint64_t seconds = time / 1000000u;
    const std::uint64_t milliseconds = time % 1000000u / 1000u;
    std::tm utc{};
    CPLUnixTimeToYMDHMS(static_cast<GIntBig>(seconds), &utc);
    if (feature.GetFieldDefnRef(index)->GetType() == OFTString) {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
        feature.SetField(index, text);
        return;
    }
    feature.SetField(index, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                     static_cast<float>(utc.tm_sec) + static_cast<float>(milliseconds) / 1000.0f, kUtc);
}

// Adds fields to a layer and notes each one's index by the name given (a
// driver may keep another name: a shapefile's names have at most 10
// characters); false when the driver refuses one.
bool addFields(OGRLayer* layer, const std::vector<std::pair<const char*, OGRFieldType>>& fields,
               std::map<std::string, int>& index) {
    for (const auto& [name, type] : fields) {
        OGRFieldDefn field(name, type);
        if (layer->CreateField(&field) != OGRERR_NONE) return false;
        index[name] = layer->GetLayerDefn()->GetFieldCount() - 1;
    }
    return true;
}

}  // namespace

struct FootprintFile::State {
    std::string path;
    bool overwrite = false;
    fs::path staging;  // the run's own folder of the file while it is written
    std::unique_ptr<CheckedGdalFolder> checked;
    GDALDriver* driver = nullptr;
    std::string stagedTrack;  // GDAL's name of the separate track file, empty when the track is a feature
    std::unique_ptr<GDALDataset> dataset;
    OGRLayer* layer = nullptr;
    // The detection layer, in `dataset` or in a file of its own beside it
    // (detectionFile); null when the file has none.
    std::unique_ptr<GDALDataset> detectionFile;
    OGRLayer* detectionLayer = nullptr;
    std::map<std::string, int> detectionIndex;
    OGRLineString track;
    bool timed = false;
    bool committed = false;
    // Whether the features go into one transaction of `dataset`, committed
    // when the file is finished: a GeoPackage otherwise commits (and syncs)
    // every feature, several a frame.
    bool inTransaction = false;
    // Each field's index in the layer, by the name given: a driver may keep
    // another name (a shapefile's names have at most 10 characters).
    std::map<std::string, int> fieldIndex;

    int field(const std::string& name) const { return fieldIndex.at(name); }

    // The system's error number of a failed write of the driver, 0 when none.
    int writeError() const { return checked ? checked->firstError() : 0; }

    // Why writing failed: the system's reason where a write of the driver's
    // failed, else GDAL's own message, else `fallback`.
    std::string reason(const GdalErrorCapture& errors, const std::string& fallback) const {
        if (writeError() != 0) return std::strerror(writeError());
        if (!errors.any()) return fallback;
        // SQLite's failures come as "sqlite3_exec(<the whole statement>) failed:
        // <reason>"; the reason is what a reader needs.
        const std::string& message = errors.firstMessage();
        constexpr const char* kFailed = ") failed: ";
        const std::size_t failed = message.rfind(kFailed);
        return failed == std::string::npos ? message : message.substr(failed + std::strlen(kFailed));
    }

    // Closes the dataset (which writes the file out); GDAL's messages go
    // into errors.
    void close() {
        detectionLayer = nullptr;
        detectionFile.reset();
        dataset.reset();
        layer = nullptr;
    }

    void discard() noexcept {
        if (dataset) {
            GdalErrorCapture quiet;
            close();
        }
        checked.reset();
        std::error_code ignored;
        if (!staging.empty()) fs::remove_all(staging, ignored);
    }
};

FootprintFile::FootprintFile(const std::string& path, bool timed, bool overwrite, bool detections)
    : state_(std::make_unique<State>()) {
    GDALAllRegister();
    state_->path = path;
    state_->timed = timed;
    state_->overwrite = overwrite;
    GDALDriver* driver = driverFor(path);
    if (driver == nullptr) {
        throw InputError(path, "no GDAL driver writes vector files with this extension");
    }
    const fs::path target(path);
    const bool separateTrack = std::string(driver->GetDescription()) == kShapefileDriver;
    const std::string trackName = target.stem().string() + kTrackSuffix + target.extension().string();
    const bool separateDetections = detections && !holdsSeveralLayers(driver, target.extension().string());
    const std::string detectionName = target.stem().string() + kDetectionSuffix + target.extension().string();
    for (const fs::path& file :
         {target, target.parent_path() / trackName, target.parent_path() / detectionName}) {
        if (file.filename() == trackName && !separateTrack) continue;
        if (file.filename() == detectionName && !separateDetections) continue;
        struct stat status {};
        if (::lstat(file.c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode)) throw InputError(file.string(), "exists and is not a regular file");
            if (!overwrite) throw InputError(file.string(), "exists; --overwrite replaces it");
        }
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw InputError(path, "cannot create its folder: " + error.message());
    const std::string staging = runUniquePath(folder.string(), target.filename().string());
    if (::mkdir(staging.c_str(), 0700) != 0) {
        throw InputError(path, "cannot create the footprint file: " + std::string(std::strerror(errno)));
    }
    state_->staging = staging;
    // SQLite (under GeoPackage) checks its own writes and reports a failure
    // as an error, and needs a file it writes in place; every other driver
    // writes through the checked folder.
    const std::string driverName = driver->GetDescription();
    std::string staged = (fs::path(staging) / target.filename()).string();
    std::string stagedDetections = (fs::path(staging) / detectionName).string();
    if (driverName != "GPKG" && driverName != "SQLite") {
        state_->checked = std::make_unique<CheckedGdalFolder>(staging);
        staged = state_->checked->gdalPath(target.filename().string());
        if (separateTrack) state_->stagedTrack = state_->checked->gdalPath(trackName);
        stagedDetections = state_->checked->gdalPath(detectionName);
    }
    state_->driver = driver;
    GdalErrorCapture errors;
    state_->dataset.reset(driver->Create(staged.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (state_->dataset) {
        state_->layer = state_->dataset->CreateLayer(kLayerName, &wgs84, wkbUnknown, nullptr);
    }
    bool fieldsMade = state_->layer != nullptr;
    std::vector<std::pair<const char*, OGRFieldType>> fields = {
        {"kind", OFTString},          {"frame", OFTInteger},       {"centre_lon", OFTReal},
        {"centre_lat", OFTReal},      {"centre_height", OFTReal},  {"centre_outcome", OFTInteger},
        {"camera_lon", OFTReal},      {"camera_lat", OFTReal},     {"camera_alt", OFTReal}};
    if (timed) fields.emplace_back(kTimeField, timeFieldType(driver));
    fieldsMade = fieldsMade && addFields(state_->layer, fields, state_->fieldIndex);
    if (fieldsMade && detections) {
        GDALDataset* holder = state_->dataset.get();
        if (separateDetections) {
            state_->detectionFile.reset(
                driver->Create(stagedDetections.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
            holder = state_->detectionFile.get();
        }
        if (holder != nullptr) {
            state_->detectionLayer = holder->CreateLayer(kDetectionLayerName, &wgs84, wkbPoint25D, nullptr);
        }
        std::vector<std::pair<const char*, OGRFieldType>> detectionFields = {{"frame", OFTInteger}};
        if (timed) detectionFields.emplace_back(kTimeField, timeFieldType(driver));
        detectionFields.insert(detectionFields.end(),
                               {{"id", OFTInteger64}, {"confidence", OFTInteger}, {"zone", OFTInteger}});
        fieldsMade = state_->detectionLayer != nullptr &&
                     addFields(state_->detectionLayer, detectionFields, state_->detectionIndex);
    }
    if (fieldsMade && state_->dataset->TestCapability(ODsCTransactions)) {
        state_->inTransaction = state_->dataset->StartTransaction() == OGRERR_NONE;
    }
    // A driver may go on after an error of its own (GeoPackage's tables not
    // made on a full disk): an error GDAL raised here fails the file.
    if (!fieldsMade || state_->writeError() != 0 || errors.anyFailure()) {
        // The path was checked and its folder made: what fails now is the
        // writing (a full disk, a driver's refusal), not the user's input.
        const std::string reason = state_->reason(errors, "the driver made no layer");
        state_->discard();
        throw std::runtime_error(path + ": cannot create the footprint file: " + reason);
    }
}

FootprintFile::~FootprintFile() {
    if (state_ && !state_->committed) state_->discard();
}

void FootprintFile::add(std::size_t number, const qvar::FrameFootprint& footprint, double longitude,
                        double latitude, double altitude, std::optional<std::uint64_t> time) {
    GdalErrorCapture errors;
    OGRFeature feature(state_->layer->GetLayerDefn());
    feature.SetField(state_->field("kind"), "footprint");
    feature.SetField(state_->field("frame"), static_cast<int>(number));
    if (footprint.centre.outcome == qvar::RayOutcome::kGround) {
        feature.SetField(state_->field("centre_lon"), footprint.centre.position.x);
        feature.SetField(state_->field("centre_lat"), footprint.centre.position.y);
        feature.SetField(state_->field("centre_height"), footprint.centre.position.z);
    }
    feature.SetField(state_->field("centre_outcome"), static_cast<int>(footprint.centre.outcome));
    feature.SetField(state_->field("camera_lon"), longitude);
    feature.SetField(state_->field("camera_lat"), latitude);
    feature.SetField(state_->field("camera_alt"), altitude);
    if (state_->timed && time) setTime(feature, state_->field(kTimeField), *time);
    if (!footprint.outline.empty()) {
        auto ring = std::make_unique<OGRLinearRing>();
        for (const qvar::GroundPoint& vertex : footprint.outline) {
            ring->addPoint(vertex.position.x, vertex.position.y);
        }
        OGRPolygon polygon;
        polygon.addRingDirectly(ring.release());
        feature.SetGeometry(&polygon);
    }
    if (state_->layer->CreateFeature(&feature) != OGRERR_NONE || state_->writeError() != 0) {
        throw std::runtime_error(state_->path + ": cannot write frame " + std::to_string(number) +
                                 "'s footprint: " + state_->reason(errors, "the driver refused it"));
    }
    state_->track.addPoint(longitude, latitude, altitude);
    ++frames_;
}

void FootprintFile::addDetections(std::size_t number, const std::vector<TargetMark>& targets,
                                  std::optional<std::uint64_t> time) {
    if (state_->detectionLayer == nullptr) return;
    const std::map<std::string, int>& index = state_->detectionIndex;
    for (const TargetMark& target : targets) {
        GdalErrorCapture errors;
        OGRFeature feature(state_->detectionLayer->GetLayerDefn());
        feature.SetField(index.at("frame"), static_cast<int>(number));
        if (state_->timed && time) setTime(feature, index.at(kTimeField), *time);
        // The field holds signed 64-bit numbers; a larger id (not seen from
        // real platforms) is left empty rather than written as another one.
        if (target.id && *target.id <= static_cast<std::uint64_t>(std::numeric_limits<GIntBig>::max())) {
            feature.SetField(index.at("id"), static_cast<GIntBig>(*target.id));
        }
        if (target.confidence) feature.SetField(index.at("confidence"), *target.confidence);
        feature.SetField(index.at("zone"), target.zone);
        const qvar::Vertex3& ground = target.centrePosition;
        OGRPoint point(ground.x, ground.y, ground.z);
        if (std::isfinite(ground.x) && std::isfinite(ground.y) && std::isfinite(ground.z)) {
            feature.SetGeometry(&point);
        }
        if (state_->detectionLayer->CreateFeature(&feature) != OGRERR_NONE || state_->writeError() != 0) {
            throw std::runtime_error(state_->path + ": cannot write frame " + std::to_string(number) +
                                     "'s detections: " + state_->reason(errors, "the driver refused them"));
        }
        ++detections_;
    }
}

void FootprintFile::finish() {
    GdalErrorCapture errors;
    std::unique_ptr<GDALDataset> trackFile;
    OGRLayer* trackLayer = state_->layer;
    if (!state_->stagedTrack.empty()) {
        trackFile.reset(state_->driver->Create(state_->stagedTrack.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        trackLayer = nullptr;
        if (trackFile) {
            trackLayer = trackFile->CreateLayer("track", state_->layer->GetSpatialRef(), wkbLineString25D, nullptr);
        }
        OGRFieldDefn kind("kind", OFTString);
        if (trackLayer == nullptr || trackLayer->CreateField(&kind) != OGRERR_NONE) {
            throw std::runtime_error(state_->path + ": cannot write the flight track: " +
                                     state_->reason(errors, "the driver made no layer"));
        }
    }
    OGRFeature track(trackLayer->GetLayerDefn());
    track.SetField(trackFile ? trackLayer->GetLayerDefn()->GetFieldCount() - 1 : state_->field("kind"), "track");
    if (state_->track.getNumPoints() >= 2) {
        track.SetGeometry(&state_->track);
    }
    if (trackLayer->CreateFeature(&track) != OGRERR_NONE || state_->writeError() != 0) {
        throw std::runtime_error(state_->path + ": cannot write the flight track: " +
                                 state_->reason(errors, "the driver refused it"));
    }
    trackFile.reset();
    if (state_->inTransaction) {
        state_->inTransaction = false;
        if (state_->dataset->CommitTransaction() != OGRERR_NONE) {
            throw std::runtime_error(state_->path + ": cannot write the footprints: " +
                                     state_->reason(errors, "the driver could not commit them"));
        }
    }
    state_->close();
    if (errors.any() || state_->writeError() != 0) {
        throw std::runtime_error(state_->path + ": cannot write the footprints: " + state_->reason(errors, ""));
    }
}

void FootprintFile::addTo(OutputCommit& commit) {
    // Every file the driver wrote (a shapefile has several) goes beside the target.
    const fs::path folder = fs::path(state_->path).parent_path();
    for (const fs::directory_entry& entry : fs::directory_iterator(state_->staging)) {
        commit.move(entry.path().string(), (folder / entry.path().filename()).string(), state_->overwrite);
    }
    commit.afterCommit([this] {
        state_->committed = true;
        state_->checked.reset();
        std::error_code ignored;
        fs::remove(state_->staging, ignored);  // empty by now
    });
}

}  // namespace overlay
