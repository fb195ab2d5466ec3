#pragma once

// Fixtures shared by the benchmarks of the 2D AR engine: the frame pose, the
// seeded synthetic datasets written through GDAL into /vsimem/, a calculator
// loaded from one of them, and the process's memory figures.

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "ar/ArCalculator.h"
#include "qv_ar_engine/Records.h"

namespace qvar::bench {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

/// Vertices of the line features of each dataset shape.
constexpr std::size_t kLongLineVertices = 1000;
constexpr std::size_t kShortLineVertices = 10;

/// The sample camera settings file.
const std::string& settingsPath();

/// A camera 300 m above ground at 0 m, latitude 47, longitude 8, yawed and
/// tilted about 21 degrees from straight down, with the sample camera's
/// 73.7 degree angle of view.
GeoInfo framePose();

/// Discards standard output while it lives.
class NullOutput : public std::streambuf {
public:
    NullOutput();
    ~NullOutput() override;
    NullOutput(const NullOutput&) = delete;
    NullOutput& operator=(const NullOutput&) = delete;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }

private:
    std::streambuf* previous_;
};

/// Line strings of kLongLineVertices or of kShortLineVertices vertices or
/// point features, all within 205 m of the view centre; a single line string
/// of every vertex that meanders to and fro over 3 km without crossing itself;
/// or lines of kShortLineVertices spread like a city's, at a
/// constant density (1000 lines within 300 m of the view centre, 100000 within
/// 3 km).
enum class Shape { LongLines, ShortLines, Points, OneLine, CityLines };

const char* shapeName(Shape shape);

struct Vertex {
    double longitude;
    double latitude;
    double height;
};

/// Seeded vertices around the camera's view: `total` vertices, grouped in
/// lines of `lineLength` (1 for point features) that start within
/// `scatterRadius` (metres) of the view centre; a line is a random walk of
/// 6 m steps, 0 to 30 m high.
std::vector<std::vector<Vertex>> syntheticVertices(std::size_t total, std::size_t lineLength,
                                                   double scatterRadius = 205.0);

/// Writes `total` vertices of the shape as a GeoJSON dataset in /vsimem/ and
/// returns its name.
std::string writeDataset(Shape shape, std::size_t total);

/// A calculator loaded from the dataset of `total` vertices of the shape.
/// Only the last one is kept, so that the large datasets never sit in memory
/// side by side.
struct LoadedDataset {
    Shape shape;
    std::size_t total;
    std::unique_ptr<ArCalculator> calculator;
};
LoadedDataset& loadedDataset(Shape shape, std::size_t total);

/// A value of /proc/self/status counted in kB ("VmRSS", "VmHWM"), in MiB.
double statusMiB(const char* key);

/// Vertices of the dataset's points and lines.
std::size_t vertexCount(const ArContext& context);

}  // namespace qvar::bench
