// Datasets whose coordinates are not-a-number or infinite, as a file can hold
// them (GeoJSON's NaN and Infinity, or values beyond the largest double), or
// finite but so far apart that their differences are not: the context loads
// them and builds zones around the other lines without taking the process
// down.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <cpl_vsi.h>
#include <gtest/gtest.h>

#include "input/ArContext.h"

namespace {

class MemoryDataset {
public:
    explicit MemoryDataset(const std::string& text) : text_(text) {
        VSIFCloseL(VSIFileFromMemBuffer(path_.c_str(), reinterpret_cast<GByte*>(text_.data()),
                                        text_.size(), FALSE));
    }
    ~MemoryDataset() { VSIUnlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_ = "/vsimem/reliability/non-finite.geojson";
    std::string text_;
};

std::string feature(const std::string& type, const std::string& coordinates) {
    return "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"" + type +
           "\",\"coordinates\":" + coordinates + "}}";
}

std::string lineFeature(const std::string& coordinates) { return feature("LineString", coordinates); }

struct NonFiniteLine {
    const char* name;
    const char* coordinates;
    const char* type = "LineString";  // or "Polygon" of one ring
};

// Names the row in failure messages.
void PrintTo(const NonFiniteLine& row, std::ostream* out) { *out << row.name; }

class NonFiniteLineZones : public ::testing::TestWithParam<NonFiniteLine> {};

TEST_P(NonFiniteLineZones, LineGetsNoZoneWhileFiniteLinesKeepTheirs) {
    const std::string finite = "[[8.0,47.0],[8.001,47.001]]";
    const MemoryDataset file("{\"type\":\"FeatureCollection\",\"features\":[" + lineFeature(finite) +
                             "," + feature(GetParam().type, GetParam().coordinates) + "," + lineFeature(finite) +
                             "]}");
    qvar::ArContext context(file.path());
    ASSERT_EQ(context.lines().size(), 3u);

    context.buildZones(5, 10);

    // One buffer polygon per finite line and zone, each outlined by one ring.
    EXPECT_EQ(context.zoneGeometriesA().size(), 2u);
    EXPECT_EQ(context.zoneGeometriesB().size(), 2u);
    EXPECT_EQ(context.zoneLinesA().size(), 2u);
    EXPECT_EQ(context.zoneLinesB().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Coordinates, NonFiniteLineZones,
    ::testing::Values(NonFiniteLine{"EveryVertexNotANumber", "[[NaN,NaN],[NaN,NaN]]"},
                      NonFiniteLine{"LatitudesNotANumber", "[[8.0,NaN],[9.0,NaN]]"},
                      NonFiniteLine{"OneNotANumberEach", "[[NaN,47.0],[8.0,NaN]]"},
                      NonFiniteLine{"OneNotANumberVertex", "[[8.0,47.0],[NaN,47.1],[8.1,47.0]]"},
                      NonFiniteLine{"EveryVertexInfinite", "[[Infinity,Infinity],[-Infinity,Infinity]]"},
                      NonFiniteLine{"BeyondTheLargestDouble", "[[1e999,1e999],[1e999,1e999]]"},
                      // Finite coordinates whose differences overflow.
                      NonFiniteLine{"ExtentBeyondTheLargestDouble", "[[9e307,0],[-9e307,0]]"},
                      NonFiniteLine{"NorthSouthExtentBeyondTheLargestDouble", "[[0,9e307],[0,-9e307]]"},
                      NonFiniteLine{"RingExtentBeyondTheLargestDouble", "[[[9e307,0],[-9e307,0],[0,1],[9e307,0]]]",
                                    "Polygon"}),
    [](const ::testing::TestParamInfo<NonFiniteLine>& info) { return std::string(info.param.name); });

}  // namespace
