// The map viewer's folder: what the page needs is there, the frames' data
// stays within its size, the dataset's features far from the flight stay
// out, and the quantised outline and grid decode back to the library's
// points.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "overlay/output/MapViewer.h"

namespace {

namespace fs = std::filesystem;

constexpr double kCameraLongitude = 11.3935;
constexpr double kCameraLatitude = 47.2685;
// Metres in one degree of latitude. A degree of longitude is shorter by the cosine of the
// latitude, here about 75.5 km, so east distances need that factor and north distances do not.
constexpr double kMetresPerDegree = 111320.0;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Shifts in six bits per character and takes a byte off the top once eight are waiting. For "TW"
// the digits 19 and 22 make 1238 in 12 bits; shifted right by 4 that is 77, the letter M, and four
// bits wait for the next character. Used bits fall out of the unsigned value, whose overflow is
// well defined.
std::string decodeBase64(const std::string& text) {
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || at == nullptr) break;
        value = (value << 6) | static_cast<unsigned>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return bytes;
}

// The base64 text between the first pair of double quotes after `start`.
std::string quotedAfter(const std::string& text, const std::string& start) {
    // The search begins behind `start` because `start` can hold quotes itself, as "index": does.
    // It must occur in the text, with a quoted string after it.
    const std::size_t from = text.find('"', text.find(start) + start.size());
    return text.substr(from + 1, text.find('"', from + 1) - from - 1);
}

// Copies the bytes instead of casting the pointer, since offsets such as 38 need not suit the
// alignment of T. The value is read in the machine's own byte order, and offset plus the size of T
// must stay within `bytes`.
template <typename T>
T valueAt(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A ground hit placed by metres from the camera, at a fixed height of 80. For example, 900 m north
// adds 900 / 111320 = 0.00808 degrees of latitude.
qvar::GroundPoint ground(double eastMetres, double northMetres) {
    const double metresPerDegreeEast = kMetresPerDegree * std::cos(kCameraLatitude * M_PI / 180.0);
    return {{kCameraLongitude + eastMetres / metresPerDegreeEast, kCameraLatitude + northMetres / kMetresPerDegree, 80.0},
            qvar::RayOutcome::kGround, false};
}

// A frame looking north from the camera: a trapezoid footprint 300 to 900 m
// ahead, sampled as the library samples it (16 points per edge), and a grid
// over it with the top row above the horizon.
overlay::ViewerFrame obliqueFrame() {
    overlay::ViewerFrame frame;
    frame.status = overlay::ViewerFrame::Status::kDrawn;
    frame.timeSeconds = 12.5;
    frame.camera = {kCameraLongitude, kCameraLatitude, 380.0};
    // East and north metres, in order round the ring: far left, far right, near right, near left.
    const double corners[4][2] = {{-600, 900}, {600, 900}, {200, 300}, {-200, 300}};
    for (int edge = 0; edge < 4; ++edge) {
        for (int i = 0; i < 16; ++i) {
            // t stops at 15/16, so a corner is pushed once, as the start of its own edge, and not
            // again as the end of the edge before.
            const double t = i / 16.0;
            const auto& a = corners[edge];
            const auto& b = corners[(edge + 1) % 4];
            frame.footprint.outline.push_back(ground(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])));
        }
    }
    // Closes the ring: 4 * 16 points and the first one again make 65.
    frame.footprint.outline.push_back(frame.footprint.outline.front());
    frame.footprint.centre = ground(0, 500);
    for (int row = 0; row < overlay::MapViewer::kGridRows; ++row) {
        for (int column = 0; column < overlay::MapViewer::kGridColumns; ++column) {
            // A ray above the horizon has no ground point. The NaN position makes sure that a
            // reader has to go by the outcome, not the coordinates.
            if (row == 0) {
                frame.grid.push_back({{NAN, NAN, NAN}, qvar::RayOutcome::kNeverDescends, false});
            } else {
                frame.grid.push_back(ground(column * 70.0 - 560.0, 900.0 - row * 75.0));
            }
        }
    }
    return frame;
}

class MapViewerFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(QVAR_TOOL_TEST_TMP_DIR) / ("viewer-" + std::string(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Files of an earlier run would spoil the tests that check which files are absent or add
        // up the sizes in the data folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    fs::path folder;
};

TEST(MapViewerGrid, SpansTheFrameFromFirstToLastPixel) {
    const auto pixels = overlay::viewerGridPixels(1920, 1080);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(overlay::MapViewer::kGridColumns * overlay::MapViewer::kGridRows));
    EXPECT_EQ(pixels.front(), std::make_pair(0, 0));
    // The end of the first row comes at index kGridColumns - 1, which fixes the order as row by
    // row.
    EXPECT_EQ(pixels[overlay::MapViewer::kGridColumns - 1], std::make_pair(1919, 0));
    EXPECT_EQ(pixels.back(), std::make_pair(1919, 1079));
    EXPECT_EQ(pixels[1], std::make_pair(120, 0));  // 1919 / 16 = 119.94, rounded
}

TEST_F(MapViewerFolder, HoldsThePageTheMapLibraryAndTheData) {
    if (!overlay::MapViewer::available()) GTEST_SKIP() << "built without Leaflet";
    overlay::MapViewer viewer(folder.string(), 1920, 1080, 30.0);
    // 70 frames have to fill exactly two chunk files, so a chunk holds at least 35 frames and
    // fewer than 70.
    for (int i = 0; i < 70; ++i) viewer.add(obliqueFrame());
    viewer.finish({});
    for (const char* file : {"index.html", "viewer.js", "viewer.css", "leaflet/leaflet.js", "leaflet/leaflet.css",
                             "data/meta.js", "data/frames-00000.js", "data/frames-00001.js"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    }
    EXPECT_FALSE(fs::exists(folder / "data/frames-00002.js"));
    EXPECT_EQ(viewer.videoFile(), (folder / "video.mp4").string());
    // the page names what the folder holds, and nothing outside it
    const std::string page = readFile(folder / "index.html");
    for (const char* reference : {"leaflet/leaflet.js", "viewer.js", "data/meta.js", "video.mp4"}) {
        EXPECT_NE(page.find(reference), std::string::npos) << reference;
    }
    // Rules out http and https addresses alike, so the page names no web address to load from.
    EXPECT_EQ(page.find("http"), std::string::npos);
}

TEST_F(MapViewerFolder, AFrameTakesLessThanAKilobyte) {
    overlay::MapViewer viewer(folder.string(), 1920, 1080, 30.0);
    // Enough frames to spread the fixed text around the chunks' data thinly over the average.
    constexpr int kFrames = 640;
    for (int i = 0; i < kFrames; ++i) viewer.add(obliqueFrame());
    viewer.finish({});
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder / "data")) {
        // The chunk files count whole, as base64 text. Of meta.js only the quoted index is added
        // below, so its other contents stay out of the figure per frame.
        if (entry.path().filename() != "meta.js") bytes += entry.file_size();
    }
    const std::string meta = readFile(folder / "data/meta.js");
    bytes += quotedAfter(meta, "\"index\":").size();
    EXPECT_LT(static_cast<double>(bytes) / kFrames, 1024.0);
}

TEST_F(MapViewerFolder, OutlineAndGridDecodeToTheLibrarysPoints) {
    overlay::MapViewer viewer(folder.string(), 1920, 1080, 30.0);
    const overlay::ViewerFrame frame = obliqueFrame();
    viewer.add(frame);
    viewer.finish({});
    const std::string bytes = decodeBase64(quotedAfter(readFile(folder / "data/frames-00000.js"), "qvarViewer.chunk(0,"));
    // Stored as a whole number of 1e-7 degrees: 11.3935 becomes 113935000, and even 180 degrees
    // fits in 32 bits.
    const double cameraLongitude = valueAt<std::int32_t>(bytes, 8) * 1e-7;
    const double cameraLatitude = valueAt<std::int32_t>(bytes, 12) * 1e-7;
    EXPECT_NEAR(cameraLongitude, kCameraLongitude, 1e-7);
    EXPECT_DOUBLE_EQ(valueAt<double>(bytes, 0), 12.5);
    // Degrees per unit of the 16-bit offsets that follow, which count from the camera's position.
    const double step = valueAt<float>(bytes, 32);
    const std::size_t outlineCount = valueAt<std::uint16_t>(bytes, 36);
    // the straight edges of the trapezoid come down to its corners
    EXPECT_EQ(outlineCount, 5u);
    const double metresPerDegreeEast = kMetresPerDegree * std::cos(kCameraLatitude * M_PI / 180.0);
    std::size_t offset = 38;
    for (std::size_t i = 0; i < outlineCount; ++i, offset += 4) {
        const double longitude = cameraLongitude + valueAt<std::int16_t>(bytes, offset) * step;
        const double latitude = cameraLatitude + valueAt<std::int16_t>(bytes, offset + 2) * step;
        // With points dropped from the outline, index i no longer matches the frame's list, so
        // each decoded point is measured against the closest original.
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& point : frame.footprint.outline) {
            nearest = std::min(nearest, std::hypot((point.position.x - longitude) * metresPerDegreeEast,
                                                   (point.position.y - latitude) * kMetresPerDegree));
        }
        EXPECT_LT(nearest, 0.1) << i;
    }
    // Goes on from the offset where the outline ended. The grid keeps its points and their order,
    // so here index i does match.
    for (std::size_t i = 0; i < frame.grid.size(); ++i, offset += 4) {
        const std::int16_t x = valueAt<std::int16_t>(bytes, offset), y = valueAt<std::int16_t>(bytes, offset + 2);
        // A point without ground is marked by the smallest 16-bit value in x. The loop still steps
        // over its four bytes.
        if (frame.grid[i].outcome != qvar::RayOutcome::kGround) {
            EXPECT_EQ(x, std::numeric_limits<std::int16_t>::min()) << i;
            continue;
        }
        EXPECT_NEAR((cameraLongitude + x * step - frame.grid[i].position.x) * metresPerDegreeEast, 0.0, 0.1) << i;
        EXPECT_NEAR((cameraLatitude + y * step - frame.grid[i].position.y) * kMetresPerDegree, 0.0, 0.1) << i;
    }
    // The single frame's record ends with the grid, with no bytes left over.
    EXPECT_EQ(offset, bytes.size());
}

TEST_F(MapViewerFolder, KeepsOnlyTheFeaturesNearTheFlight) {
    overlay::MapViewer viewer(folder.string(), 1920, 1080, 30.0);
    viewer.add(obliqueFrame());
    qvar::DatasetVertices dataset;
    const qvar::Vertex3 inView = ground(0, 600).position;
    // About 42 km from the camera, against a footprint that ends 900 m ahead.
    const qvar::Vertex3 farAway = ground(30000, 30000).position;
    dataset.points = {inView, farAway};
    dataset.lineStrings = {{ground(-100, 500).position, ground(100, 700).position},
                           {farAway, {farAway.x + 0.01, farAway.y, 0.0}}};
    viewer.finish(dataset);
    const std::string meta = readFile(folder / "data/meta.js");
    char kept[32];
    // The search is for the latitude as text with seven decimals, 47.2738899 for the near point,
    // so it depends on meta.js writing coordinates that way.
    std::snprintf(kept, sizeof kept, "%.7f", inView.y);
    char dropped[32];
    std::snprintf(dropped, sizeof dropped, "%.7f", farAway.y);
    EXPECT_NE(meta.find(kept), std::string::npos);
    // Covers the far line as well as the far point, because both ends of that line share this
    // latitude.
    EXPECT_EQ(meta.find(dropped), std::string::npos);
    EXPECT_NE(meta.find("\"LineString\""), std::string::npos);
}

}  // namespace
