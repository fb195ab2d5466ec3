#pragma once

// Seeded datasets of many features, written as GeoJSON into GDAL's in-memory
// file system: random-walk lines, polygons with a hole, multi-lines and
// points, around a given place, for tests that compare two ways of computing
// the same thing over a whole dataset.

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <cpl_vsi.h>

#include "qv_ar_engine/Records.h"

namespace testsupport {

/// What a synthetic dataset holds, around (latitude, longitude) in degrees.
struct DatasetShape {
    double latitude;
    double longitude;
    double radius;            ///< metres: features start within it
    int lines;                ///< random walks of 2 to 15 vertices, 8 m steps
    int longLines;            ///< random walks of 300 vertices
    int polygons;             ///< squares with a square hole
    int multiLines;           ///< multi-line strings of three parts
    int points;
    unsigned seed;
};

class SyntheticDataset {
public:
    SyntheticDataset(const std::string& name, const DatasetShape& shape)
        : path_("/vsimem/" + name + ".geojson"), shape_(shape), random_(shape.seed) {
        std::string features;
        auto add = [&features](const std::string& type, const std::string& coordinates) {
            features += (features.empty() ? "" : ",") +
                        ("{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"" + type +
                         "\",\"coordinates\":" + coordinates + "}}");
        };
        for (int k = 0; k < shape.lines; ++k) {
            add("LineString", text(walk(2 + below(14), 8.0)));
        }
        for (int k = 0; k < shape.longLines; ++k) {
            add("LineString", text(walk(300, 8.0)));
        }
        for (int k = 0; k < shape.polygons; ++k) {
            const qvar::Vertex3 c = start();
            const double side = uniform(20.0, 80.0);
            add("Polygon", "[" + text(square(c, side)) + "," + text(square(c, side / 3.0)) + "]");
        }
        for (int k = 0; k < shape.multiLines; ++k) {
            add("MultiLineString", "[" + text(walk(5, 6.0)) + "," + text(walk(4, 6.0)) + "," +
                                       text(walk(7, 6.0)) + "]");
        }
        for (int k = 0; k < shape.points; ++k) {
            add("Point", position(start()));
        }
        const std::string content = "{\"type\":\"FeatureCollection\",\"features\":[" + features + "]}";
        VSILFILE* file = VSIFOpenL(path_.c_str(), "wb");
        VSIFWriteL(content.data(), 1, content.size(), file);
        VSIFCloseL(file);
    }
    ~SyntheticDataset() { VSIUnlink(path_.c_str()); }
    SyntheticDataset(const SyntheticDataset&) = delete;
    SyntheticDataset& operator=(const SyntheticDataset&) = delete;

    const std::string& path() const { return path_; }

private:
    static constexpr double kEarthRadius = 6378137.0;
    static constexpr double kDegrees = 57.29577951308232;

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // A point `north` and `east` metres from (latitude, longitude).
    qvar::Vertex3 moved(const qvar::Vertex3& from, double north, double east) const {
        const double latitude = from.y + north / kEarthRadius * kDegrees;
        const double longitude = from.x + east / (kEarthRadius * std::cos(from.y / kDegrees)) * kDegrees;
        return {longitude, latitude, from.z};
    }

    qvar::Vertex3 start() {
        const double r = shape_.radius * std::sqrt(uniform(0.0, 1.0));
        const double angle = uniform(0.0, 6.283185307179586);
        qvar::Vertex3 centre{shape_.longitude, shape_.latitude, uniform(0.0, 20.0)};
        return moved(centre, r * std::cos(angle), r * std::sin(angle));
    }

    std::vector<qvar::Vertex3> walk(int count, double step) {
        std::vector<qvar::Vertex3> line{start()};
        for (int k = 1; k < count; ++k) {
            line.push_back(moved(line.back(), uniform(-step, step), uniform(-step, step)));
        }
        return line;
    }

    std::vector<qvar::Vertex3> square(const qvar::Vertex3& centre, double side) const {
        const double h = side / 2.0;
        return {moved(centre, -h, -h), moved(centre, -h, h), moved(centre, h, h), moved(centre, h, -h),
                moved(centre, -h, -h)};
    }

    static std::string position(const qvar::Vertex3& v) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "[%.17g,%.17g,%.17g]", v.x, v.y, v.z);
        return buffer;
    }

    static std::string text(const std::vector<qvar::Vertex3>& vertices) {
        std::string result;
        for (const qvar::Vertex3& v : vertices) {
            result += (result.empty() ? "" : ",") + position(v);
        }
        return "[" + result + "]";
    }

    std::string path_;
    DatasetShape shape_;
    std::mt19937_64 random_;
};

}  // namespace testsupport
