#include "input/TerrainModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/mman.h>

#include "input/DatasetLayers.h"
#include "input/GdalErrorCapture.h"

namespace qvar {

using namespace spatial;
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Both ends of the walk lie this far (metres) beyond the ground's heights, so
// that rounding cannot put the crossing of a flat model outside the walk.
constexpr double kHeightTolerance = 1e-3;
// Along a ray, the model's pixel coordinates are computed exactly at knots at
// most this many cells and this many metres apart along the ground, and
// linearly between: over such a span any map projection is linear far below
// a millimetre.
constexpr double kSpanCells = 32.0;
constexpr double kSpanMetres = 200.0;
// Points per edge at which the model's outline is sampled (for the farthest
// reach of a ray), and per edge for the area over which the geoid's range is
// taken.
constexpr int kOutlinePointsPerEdge = 8;
constexpr int kAreaPointsPerEdge = 64;
// Tiles are about this many cells on a side (whole blocks of the file).
constexpr int kTileSide = 256;
// A model larger than this (bytes) is scanned for its heights by
// kScanThreads threads at once.
constexpr double kParallelScanBytes = 64.0 * 1024 * 1024;
constexpr int kScanThreads = 4;
// The largest index of tiles a model may need (bytes): beyond it the model
// is refused as too large.
constexpr double kMaxTileIndexBytes = 64.0 * 1024 * 1024;

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// The axis order is set explicitly because the standard order of WGS 84 is latitude first, while
// the code below passes x as longitude.
OGRSpatialReference wgs84LongitudeLatitude() {
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return wgs84;
}

// Map coordinates of pixel coordinates.
Eigen::Vector2d mapOf(const double* transform, double column, double row) {
    return Eigen::Vector2d(transform[0] + transform[1] * column + transform[2] * row,
                           transform[3] + transform[4] * column + transform[5] * row);
}

int roundUpTo(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// The key under which a loaded model is shared: the file's canonical path
// (GDAL's virtual paths as they are) and the datum.
std::string sharingKey(const std::string& path, VerticalDatum datum) {
    std::string canonical = path;
    if (path.compare(0, 4, "/vsi") != 0) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            canonical = resolved;
            std::free(resolved);
        }
    }
    return canonical + (datum == VerticalDatum::kEllipsoid ? "|ellipsoid" : "|msl");
}

std::string sizeText(int columns, int rows) {
    const double gigabytes = static_cast<double>(columns) * rows * sizeof(float) / 1e9;
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d cells, %.1f GB as 32-bit heights", columns, rows, gigabytes);
    return text;
}

}  // namespace

namespace {

// Tiles take whole pages of their own, returned to the system when a tile
// goes: tiles come and go on every thread that walks rays, and the heap
// would keep what one thread frees for that thread alone.
template <class T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) {}
    T* allocate(std::size_t count) {
        void* pages = ::mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(pages);
    }
    void deallocate(T* pages, std::size_t count) { ::munmap(pages, count * sizeof(T)); }
    template <class U>
    bool operator==(const PageAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const PageAllocator<U>&) const { return false; }
};

}  // namespace

/// The cells of a model in tiles read from its file on demand, at most a
/// budget of them kept (the least recently used go first).
class TerrainTiles {
public:
    // Row by row, not-a-number where there is no height.
    using Tile = std::vector<float, PageAllocator<float>>;

    TerrainTiles(DatasetPtr dataset, int columns, int rows, std::size_t budget)
        : dataset_(std::move(dataset)), columns_(columns), rows_(rows) {
        GDALRasterBand* band = dataset_->GetRasterBand(1);
        int blockWidth = 0;
        int blockHeight = 0;
        band->GetBlockSize(&blockWidth, &blockHeight);
        blockWidth = std::max(blockWidth, 1);
        blockHeight = std::max(blockHeight, 1);
        // Whole blocks of the file, about kTileSide square; a file of strips
        // gives tiles of whole rows of about the same area.
        tileWidth_ = std::min(columns_, roundUpTo(kTileSide, blockWidth));
        const int heightForArea = std::max(1, kTileSide * kTileSide / tileWidth_);
        tileHeight_ = std::min(rows_, roundUpTo(heightForArea, blockHeight));
        tileColumns_ = (columns_ + tileWidth_ - 1) / tileWidth_;
        tileRows_ = (rows_ + tileHeight_ - 1) / tileHeight_;
        const std::size_t tileBytes = static_cast<std::size_t>(tileWidth_) * tileHeight_ * sizeof(float);
        capacity_ = std::max<std::size_t>(4, budget / tileBytes);
        int hasNoData = 0;
        const double noData = band->GetNoDataValue(&hasNoData);
        hasNoData_ = hasNoData != 0;
        noDataCell_ = static_cast<float>(noData);
        cached_.resize(static_cast<std::size_t>(tileColumns_) * tileRows_);
        lastUse_.resize(cached_.size(), 0);
    }

    int tileWidth() const { return tileWidth_; }
    int tileHeight() const { return tileHeight_; }
    int tileColumns() const { return tileColumns_; }
    int tileRows() const { return tileRows_; }

    /// Reads tile (tileColumn, tileRow) from `dataset` (this model's file,
    /// opened by the caller, who alone uses it), GDAL's errors kept quiet;
    /// null when it cannot be read. Cells without height become
    /// not-a-number; `range`, when given, receives the lowest and highest
    /// height of the others (infinities of the wrong sign when there are
    /// none).
    std::shared_ptr<Tile> readFrom(GDALDataset& dataset, int tileColumn, int tileRow) const {
        auto tile = std::make_shared<Tile>(tileCells());
        return readInto(dataset, tileColumn, tileRow, *tile, nullptr) ? tile : nullptr;
    }

    /// As readFrom, into `tile` (tileCells() cells); false when the file
    /// cannot be read there.
    bool readInto(GDALDataset& dataset, int tileColumn, int tileRow, Tile& tile,
                  std::pair<float, float>* range) const {
        const int left = tileColumn * tileWidth_;
        const int top = tileRow * tileHeight_;
        const int width = std::min(tileWidth_, columns_ - left);
        const int height = std::min(tileHeight_, rows_ - top);
        if (width < tileWidth_ || height < tileHeight_) {
            // Beyond the raster's edge a tile has no heights.
            std::fill(tile.begin(), tile.end(), std::numeric_limits<float>::quiet_NaN());
        }
        GDALRasterBand* band = dataset.GetRasterBand(1);
        CPLErr read;
        {
            GdalErrorCapture quiet;
            read = band->RasterIO(GF_Read, left, top, width, height, tile.data(), width, height, GDT_Float32,
                                  sizeof(float), static_cast<GSpacing>(tileWidth_) * sizeof(float), nullptr);
            // The tile holds the cells now: GDAL's own copy of the blocks
            // would only double the memory.
            band->FlushCache(false);
        }
        if (read != CE_None) {
            return false;
        }
        // One pass, without branches: the cells without height, and the
        // range of the others.
        constexpr float kNoHeight = std::numeric_limits<float>::quiet_NaN();
        constexpr float kHuge = std::numeric_limits<float>::max();
        const float noData = noDataCell_;
        const bool hasNoData = hasNoData_;
        float lowest = std::numeric_limits<float>::infinity();
        float highest = -std::numeric_limits<float>::infinity();
        for (float& cell : tile) {
            const float value = cell;
            // False for not-a-number and the infinities.
            const bool finite = value >= -kHuge && value <= kHuge;
            const bool height = finite && !(hasNoData && value == noData);
            cell = height ? value : kNoHeight;
            lowest = height && value < lowest ? value : lowest;
            highest = height && value > highest ? value : highest;
        }
        if (range != nullptr) {
            range->first = lowest;
            range->second = highest;
        }
        return true;
    }

    std::size_t tileCells() const { return static_cast<std::size_t>(tileWidth_) * tileHeight_; }

    /// Whether the cache has room for another tile.
    bool hasRoom() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_ < capacity_;
    }

    /// Keeps a tile read elsewhere, while the cache has room.
    void adopt(int tileColumn, int tileRow, std::shared_ptr<const Tile> tile) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ < capacity_) {
            keepLocked(static_cast<std::size_t>(tileRow) * tileColumns_ + tileColumn, std::move(tile));
        }
    }

    /// The tile, from the cache or read (and cached); null when it cannot be
    /// read.
    std::shared_ptr<const Tile> tile(int tileColumn, int tileRow) const {
        const std::size_t index = static_cast<std::size_t>(tileRow) * tileColumns_ + tileColumn;
        std::lock_guard<std::mutex> lock(mutex_);
        lastUse_[index] = ++clock_;
        if (cached_[index]) {
            return cached_[index];
        }
        return readLocked(tileColumn, tileRow, true);
    }

private:
    std::shared_ptr<const Tile> readLocked(int tileColumn, int tileRow, bool keep) const {
        const std::size_t index = static_cast<std::size_t>(tileRow) * tileColumns_ + tileColumn;
        if (cached_[index]) {
            return cached_[index];
        }
        // A full cache gives up its oldest tile first, whose pages the new
        // one takes over when nobody else holds it.
        std::shared_ptr<Tile> tile = keep && count_ >= capacity_ ? evictLocked() : nullptr;
        if (!tile) {
            tile = std::make_shared<Tile>(tileCells());
        }
        if (!readInto(*dataset_, tileColumn, tileRow, *tile, nullptr)) {
            return nullptr;
        }
        if (keep) {
            keepLocked(index, tile);
        }
        return tile;
    }

    void keepLocked(std::size_t index, std::shared_ptr<const Tile> tile) const {
        if (cached_[index]) {
            return;
        }
        if (count_ >= capacity_) {
            evictLocked();
        }
        cached_[index] = std::move(tile);
        lastUse_[index] = ++clock_;
        ++count_;
    }

    // Drops the least recently used tile; returns it when the cache held it
    // alone (a ray still holding it keeps its copy alive instead).
    std::shared_ptr<Tile> evictLocked() const {
        std::size_t oldest = cached_.size();
        for (std::size_t k = 0; k < cached_.size(); ++k) {
            if (cached_[k] && (oldest == cached_.size() || lastUse_[k] < lastUse_[oldest])) {
                oldest = k;
            }
        }
        if (oldest == cached_.size()) {
            return nullptr;
        }
        std::shared_ptr<const Tile> evicted = std::move(cached_[oldest]);
        cached_[oldest].reset();
        --count_;
        // Nobody else can reach it once it leaves the cache under the lock.
        return evicted.use_count() == 1 ? std::const_pointer_cast<Tile>(evicted) : nullptr;
    }

    mutable std::mutex mutex_;  // guards dataset_'s use, cached_, lastUse_, clock_ and count_
    DatasetPtr dataset_;
    int columns_;
    int rows_;
    int tileWidth_ = 1;
    int tileHeight_ = 1;
    int tileColumns_ = 1;
    int tileRows_ = 1;
    bool hasNoData_ = false;
    float noDataCell_ = 0.0f;
    std::size_t capacity_ = 4;  // tiles kept at most
    mutable std::vector<std::shared_ptr<const Tile>> cached_;  // by tile index; null where not held
    mutable std::vector<std::uint64_t> lastUse_;               // by tile index
    mutable std::uint64_t clock_ = 0;
    mutable std::size_t count_ = 0;
};

/// The tiles one walk or lookup holds: four, one for each parity of tile
/// column and row, so that the corners of a cell on a tile's edge do not
/// evict one another.
struct TerrainModel::TileCursor {
    std::shared_ptr<const TerrainTiles::Tile> tiles[4];
    long index[4] = {-1, -1, -1, -1};
    // Where each held tile lies (its first column and row) and its cells.
    int left[4] = {0, 0, 0, 0};
    int top[4] = {0, 0, 0, 0};
    const float* cells[4] = {nullptr, nullptr, nullptr, nullptr};
    int last = 0;  // the slot of the last lookup

    // The cell's height in the model's datum; not-a-number where it has none
    // or cannot be read.
    float cell(const TerrainTiles& source, int column, int row) {
        const int width = source.tileWidth();
        const int height = source.tileHeight();
        // Most lookups fall in the tile of the one before.
        for (int k = 0; k < 4; ++k) {
            const int slot = (last + k) & 3;
            const unsigned dx = static_cast<unsigned>(column - left[slot]);
            const unsigned dy = static_cast<unsigned>(row - top[slot]);
            if (cells[slot] != nullptr && dx < static_cast<unsigned>(width) && dy < static_cast<unsigned>(height)) {
                last = slot;
                return cells[slot][static_cast<std::size_t>(dy) * width + dx];
            }
        }
        const int tileColumn = column / width;
        const int tileRow = row / height;
        const int slot = (tileColumn & 1) | ((tileRow & 1) << 1);
        const long wanted = static_cast<long>(tileRow) * source.tileColumns() + tileColumn;
        if (index[slot] != wanted) {
            tiles[slot] = source.tile(tileColumn, tileRow);
            index[slot] = wanted;
            left[slot] = tileColumn * width;
            top[slot] = tileRow * height;
            cells[slot] = tiles[slot] ? tiles[slot]->data() : nullptr;
        }
        if (cells[slot] == nullptr) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        last = slot;
        return cells[slot][static_cast<std::size_t>(row - top[slot]) * width + (column - left[slot])];
    }

    // The heights of the corners (c0, r0), (c1, r0), (c0, r1), (c1, r1) of a
    // patch (c0 <= c1, r0 <= r1), from one tile when it holds all four.
    void corners(const TerrainTiles& source, int c0, int c1, int r0, int r1, double* heights) {
        const int width = source.tileWidth();
        const int height = source.tileHeight();
        const unsigned dx0 = static_cast<unsigned>(c0 - left[last]);
        const unsigned dx1 = static_cast<unsigned>(c1 - left[last]);
        const unsigned dy0 = static_cast<unsigned>(r0 - top[last]);
        const unsigned dy1 = static_cast<unsigned>(r1 - top[last]);
        if (cells[last] != nullptr && dx1 < static_cast<unsigned>(width) && dy1 < static_cast<unsigned>(height) &&
            dx0 <= dx1 && dy0 <= dy1) {
            const float* row0 = cells[last] + static_cast<std::size_t>(dy0) * width;
            const float* row1 = cells[last] + static_cast<std::size_t>(dy1) * width;
            heights[0] = row0[dx0];
            heights[1] = row0[dx1];
            heights[2] = row1[dx0];
            heights[3] = row1[dx1];
            return;
        }
        heights[0] = cell(source, c0, r0);
        heights[1] = cell(source, c1, r0);
        heights[2] = cell(source, c0, r1);
        heights[3] = cell(source, c1, r1);
    }
};

TerrainModel::~TerrainModel() {
    // The model owns this raw pointer; null means that model coordinates already are longitude and
    // latitude.
    if (toModel_ != nullptr) {
        OGRCoordinateTransformation::DestroyCT(toModel_);
    }
}

std::shared_ptr<const TerrainModel> TerrainModel::load(const std::string& path, VerticalDatum datum) {
    static std::mutex registryMutex;  // guards registry, and serialises loading
    static std::map<std::string, std::weak_ptr<const TerrainModel>> registry;
    const std::string key = sharingKey(path, datum);
    std::lock_guard<std::mutex> registryLock(registryMutex);
    if (std::shared_ptr<const TerrainModel> shared = registry[key].lock()) {
        return shared;
    }
    std::shared_ptr<const TerrainModel> loaded = loadFile(path, datum, kCacheBytes);
    registry[key] = loaded;
    // Forget the models no longer held.
    for (auto entry = registry.begin(); entry != registry.end();) {
        entry = entry->second.expired() ? registry.erase(entry) : std::next(entry);
    }
    return loaded;
}

std::shared_ptr<const TerrainModel> TerrainModel::loadUnshared(const std::string& path, VerticalDatum datum,
                                                              std::size_t cacheBytes) {
    return loadFile(path, datum, cacheBytes);
}

std::shared_ptr<const TerrainModel> TerrainModel::loadFile(const std::string& path, VerticalDatum datum,
                                                           std::size_t cacheBytes) {
    registerGdalDrivers();
    DatasetPtr dataset;
    {
        GdalErrorCapture capture;
        dataset.reset(GDALDataset::FromHandle(
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr)));
        capture.release();
        capture.throwIfAny();
    }
    if (!dataset || dataset->GetRasterCount() < 1) {
        throw std::invalid_argument("ERROR: elevation model " + path + " has no raster band\n");
    }
    double transform[6];
    double inverse[6];
    if (dataset->GetGeoTransform(transform) != CE_None || !GDALInvGeoTransform(transform, inverse)) {
        throw std::invalid_argument("ERROR: elevation model " + path + " has no georeferencing\n");
    }

    std::shared_ptr<TerrainModel> model(new TerrainModel());
    model->columns_ = dataset->GetRasterXSize();
    model->rows_ = dataset->GetRasterYSize();
    std::copy(inverse, inverse + 6, model->inverseTransform_.begin());
    model->datum_ = datum;
    model->centreMapX_ = mapOf(transform, model->columns_ * 0.5, model->rows_ * 0.5).x();

    // The transformations between WGS 84 longitude/latitude and the model.
    CoordinateTransformationPtr toWgs84;
    const OGRSpatialReference* reference = dataset->GetSpatialRef();
    if (reference != nullptr && !isWgs84Geographic(*reference)) {
        OGRSpatialReference horizontal(*reference);
        if (horizontal.IsCompound()) {
            // The vertical datum is the one the settings state.
            horizontal.StripVertical();
        }
        horizontal.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        const OGRSpatialReference wgs84 = wgs84LongitudeLatitude();
        GdalErrorCapture quiet;
        model->toModel_ = OGRCreateCoordinateTransformation(&wgs84, &horizontal);
        toWgs84.reset(OGRCreateCoordinateTransformation(&horizontal, &wgs84));
        if (model->toModel_ == nullptr || !toWgs84) {
            const char* name = reference->GetName();
            throw std::invalid_argument("ERROR: elevation model " + path +
                                        ": no transformation between its coordinate system " +
                                        (name != nullptr ? name : "(unnamed)") +
                                        " and WGS 84 longitude/latitude\n");
        }
    }
    // WGS 84 (latitude, longitude) of pixel coordinates.
    auto geographicOf = [&](double column, double row) {
        Eigen::Vector2d map = mapOf(transform, column, row);
        if (toWgs84) {
            double x = map.x();
            double y = map.y();
            if (!toWgs84->Transform(1, &x, &y)) {
                return Eigen::Vector2d(kNaN, kNaN);
            }
            map = Eigen::Vector2d(x, y);
        }
        return Eigen::Vector2d(map.y(), map.x());
    };

    // The cells, in tiles; every tile is read once here for the range of
    // heights, and kept while the cache has room.
    const double tiles = std::ceil(model->columns_ / static_cast<double>(kTileSide)) *
                         std::ceil(model->rows_ / static_cast<double>(kTileSide));
    if (tiles * (sizeof(std::shared_ptr<const TerrainTiles::Tile>) + sizeof(std::uint64_t)) > kMaxTileIndexBytes) {
        throw std::invalid_argument("ERROR: elevation model " + path + " is too large (" +
                                    sizeText(model->columns_, model->rows_) + ")\n");
    }
    try {
        model->tiles_ = std::make_unique<TerrainTiles>(std::move(dataset), model->columns_, model->rows_, cacheBytes);
    } catch (const std::bad_alloc&) {
        throw std::invalid_argument("ERROR: elevation model " + path + " is too large for memory (" +
                                    sizeText(model->columns_, model->rows_) + ")\n");
    }
    const TerrainTiles& source = *model->tiles_;
    const double modelBytes = static_cast<double>(model->columns_) * model->rows_ * sizeof(float);
    // A large model is scanned by several threads, each through its own
    // handle on the file (a GDAL dataset serves one thread at a time).
    const int threads =
        modelBytes > kParallelScanBytes
            ? std::max(1, std::min({kScanThreads, static_cast<int>(std::thread::hardware_concurrency()),
                                    source.tileRows()}))
            : 1;
    struct Part {
        double lowest = kInfinity;
        double highest = -kInfinity;
        std::string error;  // the refusal, empty when the part was read
    };
    std::vector<Part> parts(static_cast<std::size_t>(threads));
    auto scan = [&](int part) {
        Part& result = parts[static_cast<std::size_t>(part)];
        try {
            GdalErrorCapture capture;
            DatasetPtr own(GDALDataset::FromHandle(
                GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr)));
            capture.release();
            if (!own || !capture.errors().empty()) {
                result.error = "ERROR: cannot read the elevation model " + path + "\n";
                return;
            }
            TerrainTiles::Tile scratch(source.tileCells());
            for (int tileRow = part; tileRow < source.tileRows(); tileRow += threads) {
                for (int tileColumn = 0; tileColumn < source.tileColumns(); ++tileColumn) {
                    std::pair<float, float> range;
                    if (!source.readInto(*own, tileColumn, tileRow, scratch, &range)) {
                        result.error = "ERROR: cannot read the elevation model " + path + "\n";
                        return;
                    }
                    result.lowest = std::min(result.lowest, static_cast<double>(range.first));
                    result.highest = std::max(result.highest, static_cast<double>(range.second));
                    // Only the tiles the cache keeps take memory of their own.
                    if (source.hasRoom()) {
                        source.adopt(tileColumn, tileRow, std::make_shared<const TerrainTiles::Tile>(scratch));
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            result.error = "ERROR: elevation model " + path + " is too large for memory (" +
                           sizeText(model->columns_, model->rows_) + ")\n";
        }
    };
    std::vector<std::thread> scanners;
    for (int part = 1; part < threads; ++part) {
        scanners.emplace_back(scan, part);
    }
    scan(0);
    for (std::thread& scanner : scanners) {
        scanner.join();
    }
    double lowest = kInfinity;
    double highest = -kInfinity;
    for (const Part& part : parts) {
        if (!part.error.empty()) {
            throw std::invalid_argument(part.error);
        }
        lowest = std::min(lowest, part.lowest);
        highest = std::max(highest, part.highest);
    }
    if (!(lowest <= highest)) {
        throw std::invalid_argument("ERROR: elevation model " + path + " has no cell with a height\n");
    }

    // The outline, the cell size at the centre and the geoid's range.
    const double columns = model->columns_;
    const double rows = model->rows_;
    for (int i = 0; i < kOutlinePointsPerEdge; ++i) {
        const double f = static_cast<double>(i) / kOutlinePointsPerEdge;
        for (const Eigen::Vector2d& pixel : {Eigen::Vector2d(f * columns, 0.0), Eigen::Vector2d(columns, f * rows),
                                             Eigen::Vector2d((1.0 - f) * columns, rows),
                                             Eigen::Vector2d(0.0, (1.0 - f) * rows)}) {
            const Eigen::Vector2d point = geographicOf(pixel.x(), pixel.y());
            if (point.allFinite()) {
                model->outline_.push_back(point);
            }
        }
    }
    const Eigen::Vector2d centre = geographicOf(columns * 0.5, rows * 0.5);
    const Eigen::Vector2d nextColumn = geographicOf(columns * 0.5 + 1.0, rows * 0.5);
    const Eigen::Vector2d nextRow = geographicOf(columns * 0.5, rows * 0.5 + 1.0);
    const NedOrigin frame = nedOrigin(Eigen::Vector3d(centre.x(), centre.y(), 0.0), Ellipsoid{});
    auto metresTo = [&](const Eigen::Vector2d& point) {
        return std::hypot(northOf(frame, point.x()), eastOf(frame, unwrapLongitude(point.y(), centre.y())));
    };
    model->cellSize_ = std::min(metresTo(nextColumn), metresTo(nextRow));
    if (!(model->cellSize_ > 0.0) || !std::isfinite(model->cellSize_) || model->outline_.empty()) {
        throw std::invalid_argument("ERROR: elevation model " + path +
                                    " cannot be placed in WGS 84 longitude/latitude\n");
    }

    // Whether the map's x repeats with the longitude (longitude/latitude,
    // Mercator): x linear in the longitude along the centre's parallel.
    if (model->toModel_ == nullptr) {
        model->mapPeriod_ = 360.0;
    } else {
        double x[3] = {0.0, 60.0, 120.0};
        double y[3] = {centre.x(), centre.x(), centre.x()};
        GdalErrorCapture quiet;
        if (model->toModel_->Transform(3, x, y)) {
            const double step = x[1] - x[0];
            const double tolerance = 1e-9 * std::fabs(step);
            if (step > 0.0 && std::fabs((x[2] - x[1]) - step) <= tolerance &&
                std::fabs(y[1] - y[0]) <= tolerance && std::fabs(y[2] - y[0]) <= tolerance) {
                model->mapPeriod_ = 6.0 * step;
            }
        }
    }

    if (datum == VerticalDatum::kEllipsoid) {
        model->geoid_ = Geoid::egm96();
        // The geoid over the model's whole area: its box in latitude and
        // longitude, from the outline sampled densely (longitudes taken on
        // the turn of the centre, for a model across the antimeridian).
        double south = centre.x();
        double north = centre.x();
        double west = centre.y();
        double east = centre.y();
        for (int i = 0; i <= kAreaPointsPerEdge; ++i) {
            const double f = static_cast<double>(i) / kAreaPointsPerEdge;
            for (const Eigen::Vector2d& pixel :
                 {Eigen::Vector2d(f * columns, 0.0), Eigen::Vector2d(columns, f * rows),
                  Eigen::Vector2d((1.0 - f) * columns, rows), Eigen::Vector2d(0.0, (1.0 - f) * rows)}) {
                const Eigen::Vector2d point = geographicOf(pixel.x(), pixel.y());
                if (!point.allFinite()) {
                    continue;
                }
                const double longitude = centre.y() + unwrapLongitude(point.y() - centre.y(), 0.0);
                south = std::min(south, point.x());
                north = std::max(north, point.x());
                west = std::min(west, longitude);
                east = std::max(east, longitude);
            }
        }
        const Geoid::Range geoid = model->geoid_->rangeOver(south, north, west, east);
        lowest -= geoid.highest + kHeightTolerance;
        highest -= geoid.lowest - kHeightTolerance;
    }
    model->lowest_ = lowest;
    model->highest_ = highest;
    model->outlineHeight_ = 0.5 * (lowest + highest);
    for (const Eigen::Vector2d& point : model->outline_) {
        model->outlineEcef_.push_back(geodeticToEcef(point.x(), point.y(), model->outlineHeight_, Ellipsoid{}));
    }
    return model;
}

Eigen::Vector2d TerrainModel::pixelOf(double latitude, double longitude) const {
    double x = longitude;
    double y = latitude;
    if (toModel_ != nullptr) {
        std::lock_guard<std::mutex> lock(transformMutex_);
        if (!toModel_->Transform(1, &x, &y)) {
            return Eigen::Vector2d(kNaN, kNaN);
        }
    }
    if (mapPeriod_ > 0.0 && std::fabs(x - centreMapX_) > 0.5 * mapPeriod_) {
        x -= mapPeriod_ * std::round((x - centreMapX_) / mapPeriod_);
    }
    const auto& inverse = inverseTransform_;
    return Eigen::Vector2d(inverse[0] + inverse[1] * x + inverse[2] * y,
                           inverse[3] + inverse[4] * x + inverse[5] * y);
}

double TerrainModel::sampleAt(const Eigen::Vector2d& pixel, RayOutcome& outcome, TileCursor& cursor) const {
    const double column = pixel.x();
    const double row = pixel.y();
    // Not-a-number fails every comparison and counts as outside.
    if (!(column >= 0.0 && column <= columns_ && row >= 0.0 && row <= rows_)) {
        outcome = RayOutcome::kLeavesModel;
        return kNaN;
    }
    // Cell centres lie at half-integer pixel coordinates.
    const double x = std::min(std::max(column - 0.5, 0.0), static_cast<double>(columns_ - 1));
    const double y = std::min(std::max(row - 0.5, 0.0), static_cast<double>(rows_ - 1));
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, columns_ - 1);
    const int y1 = std::min(y0 + 1, rows_ - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    auto at = [&](int r, int c) { return static_cast<double>(cursor.cell(*tiles_, c, r)); };
    const double top = at(y0, x0) * (1.0 - fx) + at(y0, x1) * fx;
    const double bottom = at(y1, x0) * (1.0 - fx) + at(y1, x1) * fx;
    const double height = top * (1.0 - fy) + bottom * fy;
    outcome = std::isnan(height) ? RayOutcome::kNoData : RayOutcome::kGround;
    return height;
}

double TerrainModel::toMeanSeaLevel(double modelHeight, double latitude, double longitude) const {
    if (datum_ == VerticalDatum::kEllipsoid) {
        return modelHeight - geoid_->undulation(latitude, longitude);
    }
    return modelHeight;
}

double TerrainModel::heightAt(double latitude, double longitude) const {
    RayOutcome outcome;
    TileCursor cursor;
    const double height = sampleAt(pixelOf(latitude, longitude), outcome, cursor);
    return outcome == RayOutcome::kGround ? toMeanSeaLevel(height, latitude, longitude) : kNaN;
}

double TerrainModel::groundBelow(const Eigen::Vector3d& camera, double planeHeight) const {
    const double model = heightAt(camera.x(), camera.y());
    return std::isnan(model) ? planeHeight : model;
}

bool TerrainModel::cameraBelowGround(const Eigen::Vector3d& camera, double planeHeight) const {
    return camera.allFinite() && camera.z() < groundBelow(camera, planeHeight);
}

namespace {

// The smallest s in [0, length] where a(s) = quadratic * s^2 + linear * s +
// constant, positive at 0, comes down to zero; not-a-number when it stays
// above zero on the interval.
double firstRoot(double quadratic, double linear, double constant, double length) {
    double root = kInfinity;
    if (quadratic == 0.0) {
        if (linear < 0.0) {
            root = -constant / linear;
        }
    } else {
        const double discriminant = linear * linear - 4.0 * quadratic * constant;
        if (discriminant >= 0.0) {
            // The two roots without cancellation.
            const double q = -0.5 * (linear + std::copysign(std::sqrt(discriminant), linear));
            const double r1 = q / quadratic;
            const double r2 = q != 0.0 ? constant / q : kInfinity;
            for (double r : {r1, r2}) {
                if (r >= 0.0 && r < root) {
                    root = r;
                }
            }
        }
    }
    if (root <= length) {
        return root;
    }
    // Rounding at a root on the interval's end.
    if ((quadratic * length + linear) * length + constant <= 0.0) {
        return length;
    }
    return kNaN;
}

// The pixel coordinate just beyond `value` in the direction of `sign` at
// which a patch of the bilinear surface ends (the raster's edges 0 and
// `size`, the cell centres k + 0.5 between them); infinite beyond the last.
double nextPatchEdge(double value, double sign, int size) {
    if (sign > 0.0) {
        if (value < 0.0) return 0.0;
        if (value >= size) return kInfinity;
        const double next = std::floor(value - 0.5) + 1.5;
        return next < size ? next : static_cast<double>(size);
    }
    if (value > size) return static_cast<double>(size);
    if (value <= 0.0) return -kInfinity;
    const double next = std::ceil(value - 0.5) - 0.5;
    return next > 0.0 ? next : 0.0;
}

}  // namespace

// One span of a ray's walk: its pieces run from `from` to `to` (metres along
// the ray), over which the pixel coordinates pixelFrom + (t - from) pixelRate
// and the geoid's undulation undulationFrom + (t - from) undulationRate
// (metres) are taken linear; `placed` is false where an end of the span has
// no pixel coordinates.
struct TerrainModel::WalkSpan {
    double from;
    double to;
    Eigen::Vector2d pixelFrom;
    Eigen::Vector2d pixelRate;
    bool placed;
    double undulationFrom;
    double undulationRate;
};

// Where the walk of a span stopped (metres along the ray): on the model's
// ground, on the plane's ground entered from its side, or at the plane's own
// crossing; or not on this span.
struct TerrainModel::WalkStop {
    enum Kind { kNone, kModel, kPlaneWall, kPlane };
    Kind kind = kNone;
    double at = kNaN;

    // The walk's intersection there: modelHit(at) on a surface (the plane's
    // where its side was entered), planeHit() at the plane's crossing.
    template <typename ModelHit, typename PlaneHit>
    TerrainIntersection intersection(const ModelHit& modelHit, const PlaneHit& planeHit) const {
        if (kind == kPlane) {
            return planeHit();
        }
        TerrainIntersection hit = modelHit(at);
        if (kind == kPlaneWall) {
            hit.surface = GroundSurface::kPlane;
        }
        return hit;
    }
};

namespace {

// The ray's height (metres) along a span, as a walk's pieces ask for it. A
// place is given both as t metres along the ray and as u metres past the
// span's start; each walk reads the one it computes its heights from, so
// that they come out the same to the bit whichever walk steps the span:
//   at(t, u)                        the height there;
//   lowestOn(heightAtA, tb, ua, ub) the lowest on the piece from a to b,
//                                   where the height at a is heightAtA;
//   rate(u), curvature()            the height's rise per metre at u, and
//                                   half its second derivative.

// On a flat walk: a straight line from the camera's altitude, coming down by
// `descent` metres a metre.
struct FlatRayHeight {
    double altitude;
    double descent;

    double at(double t, double) const { return altitude - t * descent; }
    double lowestOn(double heightAtA, double tb, double, double) const {
        return std::min(heightAtA, altitude - tb * descent);
    }
    double rate(double) const { return -descent; }
    double curvature() const { return 0.0; }
};

// On a span of a curved walk: heightFrom + heightRate u + curvatureOfSpan
// u^2, u metres past the span's start.
struct CurvedRayHeight {
    double heightFrom;
    double heightRate;
    double curvatureOfSpan;

    double at(double, double u) const { return heightFrom + (heightRate + curvatureOfSpan * u) * u; }
    // At an end of the piece, or where the height turns.
    double lowestOn(double heightAtA, double, double ua, double ub) const {
        double lowest = std::min(heightAtA, at(0.0, ub));
        if (curvatureOfSpan > 0.0) {
            const double turn = -0.5 * heightRate / curvatureOfSpan;
            if (turn > ua && turn < ub) {
                lowest = std::min(lowest, at(0.0, turn));
            }
        }
        return lowest;
    }
    double rate(double u) const { return heightRate + 2.0 * curvatureOfSpan * u; }
    double curvature() const { return curvatureOfSpan; }
};

}  // namespace

// Steps one span of a walk piece by piece, each piece within one patch of
// the bilinear surface, and solves where the ray comes down to the patch's
// ground (or, off the model's data, to the plane at `planeHeight`). `ray`
// gives the ray's height along the span; `planeCrossing()` where along the
// ray it meets the plane. `lastMiss` records why the last piece without
// ground had none.
template <typename RayHeight, typename PlaneCrossing>
TerrainModel::WalkStop TerrainModel::walkSpan(const WalkSpan& span, const RayHeight& ray, double planeHeight,
                                              PlaneCrossing&& planeCrossing, TileCursor& cursor,
                                              RayOutcome& lastMiss) const {
    const bool hasPlane = std::isfinite(planeHeight);
    const double from = span.from;
    const double to = span.to;
    const Eigen::Vector2d& pixelFrom = span.pixelFrom;
    const Eigen::Vector2d& pixelRate = span.pixelRate;
    const double undulationFrom = span.undulationFrom;
    const double undulationRate = span.undulationRate;

    // The pieces of the span between patch edges: the next edge in each
    // axis (pixel coordinate) and where along the ray it lies.
    double columnEdge = kNaN;
    double rowEdge = kNaN;
    double nextColumnEdge = kInfinity;
    double nextRowEdge = kInfinity;
    auto edgeAlong = [&](double edge, double fromPixel, double rate) {
        return std::isfinite(edge) ? from + (edge - fromPixel) / rate : kInfinity;
    };
    if (span.placed && pixelRate.x() != 0.0) {
        columnEdge = nextPatchEdge(pixelFrom.x(), pixelRate.x(), columns_);
        nextColumnEdge = edgeAlong(columnEdge, pixelFrom.x(), pixelRate.x());
    }
    if (span.placed && pixelRate.y() != 0.0) {
        rowEdge = nextPatchEdge(pixelFrom.y(), pixelRate.y(), rows_);
        nextRowEdge = edgeAlong(rowEdge, pixelFrom.y(), pixelRate.y());
    }
    for (double a = from; a < to || (a == from && to == from);) {
        const double b = std::min({nextColumnEdge, nextRowEdge, to});
        const double middle = 0.5 * (a + b);
        const Eigen::Vector2d pixel = pixelFrom + (middle - from) * pixelRate;
        const double ua = a - from;
        const double ub = b - from;
        // The ray's height above the ground at a, and the ground's shape
        // along the piece (metres, per metre along the ray).
        const double rayHeight = ray.at(a, ua);
        bool surface = false;
        bool noCrossing = false;
        double constant = 0.0;
        double linear = 0.0;
        double quadratic = 0.0;
        if (span.placed && pixel.x() >= 0.0 && pixel.x() <= columns_ && pixel.y() >= 0.0 && pixel.y() <= rows_) {
            const int column = static_cast<int>(std::floor(pixel.x() - 0.5));
            const int row = static_cast<int>(std::floor(pixel.y() - 0.5));
            const int c0 = std::max(column, 0);
            const int c1 = std::min(column + 1, columns_ - 1);
            const int r0 = std::max(row, 0);
            const int r1 = std::min(row + 1, rows_ - 1);
            double corner[4];
            cursor.corners(*tiles_, c0, c1, r0, r1, corner);
            const double h00 = corner[0];
            const double h10 = corner[1];
            const double h01 = corner[2];
            const double h11 = corner[3];
            const double rayLow = ray.lowestOn(rayHeight, b, ua, ub);
            const double undulationLow =
                std::min(undulationFrom + ua * undulationRate, undulationFrom + ub * undulationRate);
            if (!std::isnan(h00 + h10 + h01 + h11) &&
                rayLow > std::max(std::max(h00, h10), std::max(h01, h11)) - undulationLow) {
                // Above every corner of the patch: no crossing on this piece.
                surface = true;
                noCrossing = true;
            } else if (!std::isnan(h00 + h10 + h01 + h11)) {
                surface = true;
                // The patch h(u, v) = h00 + bu u + bv v + buv u v, with u
                // and v linear along the piece.
                const double bu = h10 - h00;
                const double bv = h01 - h00;
                const double buv = h00 - h10 - h01 + h11;
                const double u = pixelFrom.x() + ua * pixelRate.x() - (column + 0.5);
                const double v = pixelFrom.y() + ua * pixelRate.y() - (row + 0.5);
                const double du = pixelRate.x();
                const double dv = pixelRate.y();
                const double ground0 = h00 + bu * u + bv * v + buv * u * v;
                const double ground1 = bu * du + bv * dv + buv * (u * dv + v * du);
                const double ground2 = buv * du * dv;
                const double undulation = undulationFrom + ua * undulationRate;
                constant = rayHeight - (ground0 - undulation);
                linear = ray.rate(ua) - (ground1 - undulationRate);
                quadratic = ray.curvature() - ground2;
            } else {
                lastMiss = RayOutcome::kNoData;
            }
        } else {
            lastMiss = RayOutcome::kLeavesModel;
        }
        if (surface && noCrossing) {
            // Nothing to solve.
        } else if (surface) {
            if (constant <= 0.0) {
                return {WalkStop::kModel, a};  // entered the model's ground from its side
            }
            const double s = firstRoot(quadratic, linear, constant, b - a);
            if (!std::isnan(s)) {
                return {WalkStop::kModel, a + s};
            }
        } else if (hasPlane) {
            if (rayHeight <= planeHeight) {
                return {WalkStop::kPlaneWall, a};  // entered the plane's ground from its side
            }
            if (planeCrossing() <= b) {
                return {WalkStop::kPlane, kNaN};
            }
        }
        if (b >= to) {
            break;
        }
        if (b == nextColumnEdge) {
            columnEdge = nextPatchEdge(columnEdge, pixelRate.x(), columns_);
            nextColumnEdge = std::max(b, edgeAlong(columnEdge, pixelFrom.x(), pixelRate.x()));
        }
        if (b == nextRowEdge) {
            rowEdge = nextPatchEdge(rowEdge, pixelRate.y(), rows_);
            nextRowEdge = std::max(b, edgeAlong(rowEdge, pixelFrom.y(), pixelRate.y()));
        }
        a = b;
    }
    return {};
}

TerrainIntersection TerrainModel::intersect(const Eigen::Vector3d& camera, const Eigen::Vector3d& directionNed,
                                            double planeHeight) const {
    const TerrainIntersection never{Eigen::Vector3d::Constant(kNaN), RayOutcome::kNeverDescends};
    const double length = directionNed.norm();
    if (!camera.allFinite() || !directionNed.allFinite() || !(length > 0.0)) {
        return never;
    }
    const bool hasPlane = std::isfinite(planeHeight);
    if (cameraBelowGround(camera, planeHeight)) {
        return {Eigen::Vector3d::Constant(kNaN), RayOutcome::kCameraBelowGround};
    }
    const Eigen::Vector3d direction = directionNed / length;
    const double horizontal = std::hypot(direction.x(), direction.y());
    const double descent = direction.z();
    const double altitude = camera.z();
    const double highest = hasPlane ? std::max(highest_, planeHeight) : highest_;
    const double lowest = hasPlane ? std::min(lowest_, planeHeight) : lowest_;
    if (descent <= 0.0 && (altitude > highest || !(horizontal > 0.0))) {
        return never;
    }
    const NedOrigin origin = nedOrigin(camera, Ellipsoid{});
    auto geodeticAt = [&](double t) {
        return nedToGeodetic(origin, t * direction.x(), t * direction.y(), t * direction.z());
    };
    auto modelHit = [&](double t) {
        const Eigen::Vector3d point = geodeticAt(t);
        return TerrainIntersection{Eigen::Vector3d(point.x(), point.y(), altitude - t * descent),
                                   RayOutcome::kGround, t * direction, GroundSurface::kModel};
    };
    // On the plane the point is the plane ground model's own.
    auto planeHit = [&]() {
        const Eigen::Vector3d offset = GroundPlane::intersectAtDepth(directionNed, altitude - planeHeight);
        return TerrainIntersection{nedToGeodetic(origin, offset.x(), offset.y(), offset.z()), RayOutcome::kGround,
                                   offset, GroundSurface::kPlane};
    };

    // The walk ends where the ray reaches the lowest height, or beyond the
    // model's farthest outline point.
    double farthest = 0.0;
    for (const Eigen::Vector2d& point : outline_) {
        const Eigen::Vector3d offset = geodeticToNed(origin, point.x(), point.y(), altitude);
        farthest = std::max(farthest, std::hypot(offset.x(), offset.y()));
    }
    double end = horizontal > 0.0 ? (farthest + 2.0 * cellSize_) / horizontal : kInfinity;
    if (descent > 0.0) {
        end = std::min(end, std::max(0.0, (altitude - lowest + kHeightTolerance) / descent));
    }
    const double start = descent > 0.0 ? std::max(0.0, (altitude - highest - kHeightTolerance) / descent) : 0.0;
    const double planeCrossing = hasPlane && descent > 0.0 ? (altitude - planeHeight) / descent : kInfinity;
    if (start > end) {
        return hasPlane && descent > 0.0 ? planeHit()
                                         : TerrainIntersection{Eigen::Vector3d::Constant(kNaN),
                                                               RayOutcome::kLeavesModel};
    }
    const double spanLength =
        horizontal > 0.0 ? std::min(kSpanCells * cellSize_, kSpanMetres) / horizontal : kInfinity;

    TileCursor cursor;
    RayOutcome lastMiss = RayOutcome::kLeavesModel;  // what the last piece without a surface was
    Eigen::Vector2d pixelFrom = pixelOf(geodeticAt(start).x(), geodeticAt(start).y());
    double undulationFrom = 0.0;
    const bool ellipsoidal = datum_ == VerticalDatum::kEllipsoid;
    if (ellipsoidal) {
        const Eigen::Vector3d point = geodeticAt(start);
        undulationFrom = geoid_->undulation(point.x(), point.y());
    }
    for (double from = start; from < end || (from == start && start == end);) {
        // The knots lie a whole span apart from the start, wherever the walk
        // ends, so that a ray meets the same ground whatever lies beyond.
        const double knot = std::isfinite(spanLength) ? from + spanLength : end;
        const double to = std::min(knot, end);
        const Eigen::Vector3d pointTo = geodeticAt(knot);
        const Eigen::Vector2d pixelTo = pixelOf(pointTo.x(), pointTo.y());
        const double undulationTo = ellipsoidal ? geoid_->undulation(pointTo.x(), pointTo.y()) : 0.0;
        const double span = knot - from;
        const Eigen::Vector2d pixelRate = span > 0.0 ? Eigen::Vector2d((pixelTo - pixelFrom) / span)
                                                     : Eigen::Vector2d::Zero();
        const double undulationRate = span > 0.0 ? (undulationTo - undulationFrom) / span : 0.0;
        const bool placed = pixelFrom.allFinite() && pixelTo.allFinite();
        const WalkStop stop =
            walkSpan(WalkSpan{from, to, pixelFrom, pixelRate, placed, undulationFrom, undulationRate},
                     FlatRayHeight{altitude, descent}, planeHeight, [&] { return planeCrossing; }, cursor, lastMiss);
        if (stop.kind != WalkStop::kNone) {
            return stop.intersection(modelHit, planeHit);
        }
        if (to >= end) {
            break;
        }
        from = knot;
        pixelFrom = pixelTo;
        undulationFrom = undulationTo;
    }
    // Beyond the walk only the plane is left, which a ray that does not come
    // down never meets.
    if (hasPlane) {
        return descent > 0.0 ? planeHit() : never;
    }
    return {Eigen::Vector3d::Constant(kNaN), lastMiss};
}

double TerrainModel::farthestOutlinePoint(const Eigen::Vector3d& origin, const Ellipsoid& ellipsoid) const {
    const Ellipsoid wgs84;
    const bool cached =
        ellipsoid.equatorialRadius == wgs84.equatorialRadius && ellipsoid.inverseFlattening == wgs84.inverseFlattening;
    double farthest = 0.0;
    for (std::size_t k = 0; k < outline_.size(); ++k) {
        const Eigen::Vector3d point =
            cached ? outlineEcef_[k]
                   : geodeticToEcef(outline_[k].x(), outline_[k].y(), outlineHeight_, ellipsoid);
        farthest = std::max(farthest, (point - origin).norm());
    }
    return farthest;
}

TerrainIntersection TerrainModel::intersectEarthCentred(const spatial::EarthRay& ray, double planeHeight) const {
    const TerrainIntersection never{Eigen::Vector3d::Constant(kNaN), RayOutcome::kNeverDescends};
    const double length = ray.direction.norm();
    if (!ray.position.allFinite() || !ray.origin.allFinite() || !ray.direction.allFinite() || !(length > 0.0)) {
        return never;
    }
    const bool hasPlane = std::isfinite(planeHeight);
    if (cameraBelowGround(ray.position, planeHeight)) {
        return {Eigen::Vector3d::Constant(kNaN), RayOutcome::kCameraBelowGround};
    }
    const Ellipsoid& ellipsoid = ray.ellipsoid;
    const Eigen::Vector3d& origin = ray.origin;
    const Eigen::Vector3d direction = ray.direction / length;
    const double highest = hasPlane ? std::max(highest_, planeHeight) : highest_;
    const double lowest = hasPlane ? std::min(lowest_, planeHeight) : lowest_;
    const Eigen::Vector3d directionNed = ray.ecefToNed * direction;
    const double horizontal = std::hypot(directionNed.x(), directionNed.y());

    auto modelHit = [&](double t) {
        const Eigen::Vector3d along = t * direction;
        return TerrainIntersection{ecefToGeodetic(origin + along, ellipsoid), RayOutcome::kGround,
                                   ray.ecefToNed * along, GroundSurface::kModel};
    };
    // The plane's first crossing, found when first asked for; the point is
    // the plane ground model's own (the same call on the same ray).
    bool planeSought = false;
    bool planeMet = false;
    double planeCrossing = kInfinity;
    Eigen::Vector3d planePoint = Eigen::Vector3d::Constant(kNaN);
    auto planeAlong = [&]() {
        if (!planeSought) {
            planeSought = true;
            double distance = kInfinity;
            planeMet = hasPlane &&
                       intersectEllipsoidAtHeight(origin, ray.direction, planeHeight, ellipsoid, planePoint, distance);
            planeCrossing = planeMet ? distance : kInfinity;
        }
        return planeCrossing;
    };
    auto planeHit = [&]() {
        planeAlong();
        if (!planeMet) {
            return never;
        }
        return TerrainIntersection{ecefToGeodetic(planePoint, ellipsoid), RayOutcome::kGround,
                                   ray.ecefToNed * (planePoint - origin), GroundSurface::kPlane};
    };
    // The walk runs from where the ray may first come down to the highest
    // height to where it has surely reached the lowest, or beyond the
    // model's farthest outline point. A point's height is its distance from
    // the ellipsoid, a convex function along a straight line: the line's
    // tangent at the camera never lies above it, so the ray reaches a height
    // no sooner than the tangent does; and it bends up by at most the
    // ellipsoid's sharpest curvature, so it reaches a height no later than
    // the parabola of that curvature does.
    const double cameraHeight = ray.position.z();
    // The smallest radius of curvature of the ellipsoid (metres): the
    // meridian's at the equator.
    const double sharpestRadius = ellipsoid.equatorialRadius * (1.0 - eccentricitySquared(ellipsoid));
    const double descent = directionNed.z() / directionNed.norm();
    auto noLaterThan = [&](double height) {
        // The smallest t >= 0 with cameraHeight - descent t + t^2 / (2
        // radius) = height; infinite when the parabola stays above it, or
        // when the camera is below the height already (a ray from there may
        // still meet the side of the ground anywhere it passes).
        const double above = cameraHeight - height;
        if (!(above > 0.0)) {
            return kInfinity;
        }
        const double curvature = 0.5 / (sharpestRadius + std::min(height, 0.0));
        const double discriminant = descent * descent - 4.0 * curvature * above;
        if (!(descent > 0.0) || discriminant < 0.0) {
            return kInfinity;
        }
        return 2.0 * above / (descent + std::sqrt(discriminant));
    };
    const double start =
        cameraHeight > highest + kHeightTolerance
            ? (descent > 0.0 ? (cameraHeight - highest - kHeightTolerance) / descent : kInfinity)
            : 0.0;
    double farthest = farthestOutlinePoint(origin, ellipsoid);
    // The outline lies at the middle of the model's heights; the ground's
    // heights lie at most half their range and the plane's distance from
    // it. The surface bulges between outline points: a margin beyond the
    // sagitta of any chord up to twice the reach, and two cells.
    farthest += std::max(highest - outlineHeight_, outlineHeight_ - lowest);
    double end = farthest + farthest * farthest / ellipsoid.equatorialRadius + 2.0 * cellSize_;
    end = std::min(end, noLaterThan(lowest - kHeightTolerance));
    // A ray that never comes down to the ground's highest height (above its
    // true horizon) meets nothing.
    auto descends = [&]() {
        Eigen::Vector3d point;
        double distance = 0.0;
        return cameraHeight <= highest + kHeightTolerance ||
               intersectEllipsoidAtHeight(origin, direction, highest + kHeightTolerance, ellipsoid, point, distance);
    };
    auto beyondTheWalk = [&](RayOutcome lastMiss) {
        if (hasPlane) {
            return planeHit();
        }
        return descends() ? TerrainIntersection{Eigen::Vector3d::Constant(kNaN), lastMiss} : never;
    };
    if (!(start <= end)) {
        return beyondTheWalk(RayOutcome::kLeavesModel);
    }
    // Knots as the flat walk places them, and at most kSpanMetres apart
    // along the ray itself: between knots the pixel coordinates are taken
    // linear and the height a parabola, from which the ray departs by less
    // than a millimetre over such a span.
    const double spanLength =
        std::min(horizontal > 0.0 ? std::min(kSpanCells * cellSize_, kSpanMetres) / horizontal : kInfinity,
                 kSpanMetres);

    TileCursor cursor;
    RayOutcome lastMiss = RayOutcome::kLeavesModel;  // what the last piece without a surface was
    const bool ellipsoidal = datum_ == VerticalDatum::kEllipsoid;
    Eigen::Vector3d pointFrom = origin + start * direction;
    Eigen::Vector3d geodeticFrom = ecefToGeodetic(pointFrom, ellipsoid);
    Eigen::Vector2d pixelFrom = pixelOf(geodeticFrom.x(), geodeticFrom.y());
    double undulationFrom = ellipsoidal ? geoid_->undulation(geodeticFrom.x(), geodeticFrom.y()) : 0.0;
    for (double from = start; from < end || (from == start && start == end);) {
        const double knot = from + spanLength;
        const double to = std::min(knot, end);
        const Eigen::Vector3d pointTo = origin + knot * direction;
        const Eigen::Vector3d geodeticTo = ecefToGeodetic(pointTo, ellipsoid);
        const Eigen::Vector2d pixelTo = pixelOf(geodeticTo.x(), geodeticTo.y());
        const double undulationTo = ellipsoidal ? geoid_->undulation(geodeticTo.x(), geodeticTo.y()) : 0.0;
        const double span = knot - from;
        const Eigen::Vector2d pixelRate = Eigen::Vector2d((pixelTo - pixelFrom) / span);
        const double undulationRate = (undulationTo - undulationFrom) / span;
        const bool placed = pixelFrom.allFinite() && pixelTo.allFinite();
        // The ray's height over the span, u metres past `from`: heightFrom +
        // heightRate u + curvature u^2, through both knots' heights, the
        // curvature that of a straight line's distance from the Earth's
        // centre.
        const double heightFrom = geodeticFrom.z();
        const double radial = pointFrom.normalized().dot(direction);
        const double curvature = 0.5 * std::max(0.0, 1.0 - radial * radial) / pointFrom.norm();
        const double heightRate = (geodeticTo.z() - heightFrom) / span - curvature * span;
        const CurvedRayHeight rayHeight{heightFrom, heightRate, curvature};
        if (heightFrom > highest + kHeightTolerance && heightRate >= 0.0) {
            // Above every height and rising from here on: the ray passed
            // over the ground.
            return hasPlane || !descends() ? never : TerrainIntersection{Eigen::Vector3d::Constant(kNaN), lastMiss};
        }

        const WalkStop stop =
            walkSpan(WalkSpan{from, to, pixelFrom, pixelRate, placed, undulationFrom, undulationRate}, rayHeight,
                     planeHeight, planeAlong, cursor, lastMiss);
        if (stop.kind != WalkStop::kNone) {
            return stop.intersection(modelHit, planeHit);
        }
        if (to >= end) {
            break;
        }
        from = knot;
        pointFrom = pointTo;
        geodeticFrom = geodeticTo;
        pixelFrom = pixelTo;
        undulationFrom = undulationTo;
    }
    return beyondTheWalk(lastMiss);
}

// Gives no intersection and leaves the last argument untouched; the elevation model is asked in
// intersectFrom, which receives the position.
bool TerrainGround::intersect(const Eigen::Vector3d&, double, double, Eigen::Vector3d&) const { return false; }

bool TerrainGround::intersectFrom(const Eigen::Vector3d& direction, const Eigen::Vector3d& position, double groundHeight,
                                  Eigen::Vector3d& offset) const {
    const TerrainIntersection hit =
        terrain_->intersect(position, direction, groundHeight + GroundPlane::kGroundPlaneOffset);
    if (hit.outcome != RayOutcome::kGround) {
        return false;
    }
    offset = hit.offset;
    return true;
}

bool TerrainGround::intersectEarthCentred(const spatial::EarthRay& ray, double groundHeight,
                                          Eigen::Vector3d& point) const {
    const TerrainIntersection hit =
        terrain_->intersectEarthCentred(ray, groundHeight + GroundPlane::kGroundPlaneOffset);
    if (hit.outcome != RayOutcome::kGround) {
        return false;
    }
    point = hit.position;
    return true;
}

}  // namespace qvar
