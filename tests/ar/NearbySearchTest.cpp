// The zone test of target location and the candidate search of snapping look
// only at what lies near a box, through the dataset's indexes; they must give
// the results of the scan over every polygon and every line, bit for bit, on
// a table of datasets (a city, few features, across the antimeridian, near
// the pole) and many poses and boxes.
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "ar/GroundLocation.h"
#include "ar/TargetSnapping.h"
#include "input/ArContext.h"
#include "motion/GeoCamera.h"
#include "spatial/ImageCalibration.h"
#include "spatial/ProjectionKernel.h"
#include "support/SyntheticDataset.h"

namespace {

using qvar::ArContext;
using testsupport::DatasetShape;

// One row of the table: name becomes part of the dataset names and of failure messages, and the
// shape's seed also starts the random poses.
struct Place {
    const char* name;
    DatasetShape shape;
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }

// Standard output discarded, or kept, while it lives.
class CoutTo {
public:
    // rdbuf with an argument installs the new buffer and returns the old one, so a single call
    // both redirects and remembers. The stream passed in must outlive this object, because
    // std::cout writes into its buffer.
    explicit CoutTo(std::ostream& stream) : previous_(std::cout.rdbuf(stream.rdbuf())) {}
    ~CoutTo() { std::cout.rdbuf(previous_); }
    // A copy would put the old buffer back a second time, possibly in the middle of another
    // redirection.
    CoutTo(const CoutTo&) = delete;
    CoutTo& operator=(const CoutTo&) = delete;

private:
    std::streambuf* previous_;
};

std::unique_ptr<ArContext> loaded(const std::string& path) {
    // Declared before the redirection, so it is destroyed after it: std::cout has its own buffer
    // back before this one goes.
    std::ostringstream discard;
    const CoutTo silence(discard);
    auto context = std::make_unique<ArContext>(path);
    return context;
}

// All draws come from one seeded generator, so a pose or box depends on the draws before it.
// Adding or reordering a draw changes the scenes of the rest of the test.
class Poses {
public:
    explicit Poses(unsigned seed) : random_(seed) {}
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    // The distribution includes both ends, hence n - 1: below(5) gives 0 to 4. n must be at least
    // 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // A camera 150 to 600 m up near the dataset's centre, looking down or
    // obliquely, sometimes above the horizon.
    qvar::GeoInfo pose(const DatasetShape& shape) {
        qvar::GeoInfo geo{};
        geo[qvar::kYaw] = uniform(-3.1, 3.1);
        geo[qvar::kPitch] = uniform(-0.1, 0.1);
        geo[qvar::kRoll] = uniform(-0.1, 0.1);
        geo[qvar::kLatitude] = shape.latitude + uniform(-0.002, 0.002);
        // The sum is not wrapped: from 179.999 it can reach 180.001, so cameras stand on both
        // sides of the antimeridian.
        geo[qvar::kLongitude] = shape.longitude + uniform(-0.002, 0.002);
        geo[qvar::kAltitude] = uniform(150.0, 600.0);
        // About one pose in ten looks between 0.2 rad below and 0.3 rad above the horizon; the
        // others look from straight down to about 34 degrees below it.
        geo[qvar::kGimbalPitch] = below(10) == 0 ? uniform(-0.2, 0.3) : uniform(-1.5707963, -0.6);
        geo[qvar::kFieldOfView] = uniform(0.5, 1.3);
        geo[qvar::kGroundHeight] = 0.0;
        return geo;
    }

    cv::Rect box() {
        // A fifth of the widths, and separately of the heights, are forced to 0, so points and
        // bare edges occur beside boxes of up to 119 pixels.
        const int w = below(5) == 0 ? 0 : below(120);
        const int h = below(5) == 0 ? 0 : below(120);
        // The corner may lie up to 100 pixels outside the image on either side, so boxes partly or
        // wholly out of the frame are compared too.
        return cv::Rect(below(artest::kImageWidth + 200) - 100, below(artest::kImageHeight + 200) - 100, w, h);
    }

private:
    std::mt19937_64 random_;
};

qvar::motion::GeoCamera camera() {
    qvar::motion::GeoCamera c;
    c.setSensorWidth(artest::kSensorWidth);
    c.setSensorHeight(artest::kSensorHeight);
    return c;
}

// Compares the bytes, because a corner above the horizon is located at NaN, and NaN == NaN would
// be false. It also tells 0.0 from -0.0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class NearbySearch : public ::testing::TestWithParam<Place> {};

TEST_P(NearbySearch, ZoneTestGivesTheFullScansZones) {
    const Place& place = GetParam();
    const testsupport::SyntheticDataset dataset(std::string("nearby_zones_") + place.name, place.shape);
    auto context = loaded(dataset.path());
    // Builds the geometries and indexes that both zone sets below refer to, so it has to come
    // before the loop.
    context->buildZones(12, 30);
    Poses poses(place.shape.seed);
    qvar::motion::GeoCamera query = camera();
    // Indexed by the zone found: 0 for none, 1 for zone A, 2 for zone B.
    int zoneCounts[3] = {0, 0, 0};
    for (int frame = 0; frame < 10; ++frame) {
        query.update(poses.pose(place.shape));
        for (int b = 0; b < 12; ++b) {
            const cv::Rect box = poses.box();
            // Boxes 5 and 11 of a frame are tested with zone A switched off by its width while its
            // polygons remain, so they can answer 0 or 2 but not 1.
            const int widthA = b % 6 == 5 ? 0 : 12;
            // Without the two index pointers the test scans all polygons; the second set differs
            // from this one in nothing but the indexes.
            const qvar::ZoneSet scan{widthA, 30, context->zoneGeometriesA(), context->zoneGeometriesB()};
            const qvar::ZoneSet indexed{widthA, 30, context->zoneGeometriesA(), context->zoneGeometriesB(),
                                        &context->zoneIndexA(), &context->zoneIndexB()};
            const qvar::TargetLocation expected =
                qvar::locateBox(box, artest::kImageWidth, artest::kImageHeight, query, scan);
            const qvar::TargetLocation actual =
                qvar::locateBox(box, artest::kImageWidth, artest::kImageHeight, query, indexed);
            ASSERT_EQ(actual.zone, expected.zone) << "frame " << frame << ", box " << b;
            ASSERT_TRUE(sameBits(actual.position.x, expected.position.x));
            ASSERT_TRUE(sameBits(actual.position.y, expected.position.y));
            ASSERT_TRUE(sameBits(actual.position.z, expected.position.z));
            ++zoneCounts[expected.zone];
        }
    }
    // The boxes reach every answer.
    EXPECT_GT(zoneCounts[0], 0);
    // With few lines the random boxes may miss the zones altogether, so zones A and B have to be
    // hit just for the larger datasets.
    if (place.shape.lines >= 100) {
        EXPECT_GT(zoneCounts[1], 3);
        EXPECT_GT(zoneCounts[2], 0);
    }
}

TEST_P(NearbySearch, SnappingMovesWhatTheFullScanMoves) {
    const Place& place = GetParam();
    const testsupport::SyntheticDataset dataset(std::string("nearby_snap_") + place.name, place.shape);
    auto context = loaded(dataset.path());
    // An index that does not match the lines is ignored by snapping, and the test would then
    // compare the full scan with itself.
    ASSERT_EQ(context->lineIndex().size(), context->lines().size());
    Poses poses(place.shape.seed + 1);
    qvar::motion::GeoCamera projection = camera();
    qvar::spatial::ProjectionKernel kernel;
    std::size_t movedLines = 0;
    for (int frame = 0; frame < 20; ++frame) {
        SCOPED_TRACE(frame);
        projection.update(poses.pose(place.shape));
        // Computed after update, since the reference points belong to the pose just set.
        const Eigen::Matrix3d calibration =
            qvar::spatial::imageCalibration(projection.referencePoints(), artest::kImageWidth, artest::kImageHeight);
        const qvar::spatial::PixelMapping mapping(qvar::spatial::inverseCalibration(calibration));
        const qvar::spatial::GroundProjection ground = projection.groundProjection();
        qvar::PixelPolylines projected(context->lines().size());
        std::vector<std::vector<qvar::spatial::VertexSource>> sources(context->lines().size());
        kernel.projectPolylines(ground, mapping, context->lines().data(), context->lines().size(),
                                projected.data(), sources.data());
        qvar::PixelPoints points(context->points().size());
        kernel.projectPoints(ground, mapping, context->points().data(), context->points().size(), points.data());
        qvar::TargetBoxes targets;
        // The bound is drawn anew before each pass: t = 0 passes whatever the draw and t = 6 fails
        // even for the largest, 6 < 1 + 5, so a frame has 1 to 6 targets.
        for (int t = 0; t < 1 + poses.below(6); ++t) {
            targets.push_back(poses.box());
        }

        // Snapping changes lines and points in place, so both runs start from copies, and
        // projected stays as the reference for what moved.
        qvar::PixelPolylines scannedLines = projected;
        qvar::PixelPoints scannedPoints = points;
        std::ostringstream scannedText;
        {
            // What snapping prints is part of the comparison. The inner block gives std::cout back
            // before the assertions run.
            const CoutTo capture(scannedText);
            qvar::snapTargets(qvar::SnapFrame{targets, calibration, projection, artest::kImageWidth,
                                              artest::kImageHeight, context->lines(), sources, scannedPoints,
                                              scannedLines});
        }
        qvar::PixelPolylines indexedLines = projected;
        qvar::PixelPoints indexedPoints = points;
        std::ostringstream indexedText;
        {
            const CoutTo capture(indexedText);
            qvar::snapTargets(qvar::SnapFrame{targets, calibration, projection, artest::kImageWidth,
                                              artest::kImageHeight, context->lines(), sources, indexedPoints,
                                              indexedLines, &context->lineIndex()});
        }
        ASSERT_EQ(indexedText.str(), scannedText.str());
        ASSERT_EQ(indexedPoints, scannedPoints);
        ASSERT_EQ(indexedLines.size(), scannedLines.size());
        for (std::size_t k = 0; k < scannedLines.size(); ++k) {
            ASSERT_EQ(indexedLines[k], scannedLines[k]) << "line " << k;
            // Counts the lines snapping changed; without this, two runs that both did nothing
            // would pass as equal.
            movedLines += scannedLines[k] != projected[k] ? 1 : 0;
        }
    }
    // Snapping did move lines.
    EXPECT_GT(movedLines, place.shape.lines >= 100 ? 20u : 0u);
}

// An index built over other lines than the frame's is not used.
TEST(NearbySearch, IndexOfOtherLinesIsNotUsed) {
    const testsupport::SyntheticDataset dataset("nearby_other", DatasetShape{47.0, 8.0, 300.0, 40, 0, 0, 0, 3, 9});
    auto context = loaded(dataset.path());
    // Three empty boxes match neither the number of lines nor their places. Were this index
    // consulted, it would find nothing near the target and no line would move.
    const qvar::spatial::BoxIndex otherIndex(std::vector<qvar::spatial::Box>(3, qvar::spatial::Box::empty()));
    Poses poses(4);
    qvar::motion::GeoCamera projection = camera();
    qvar::GeoInfo geo = poses.pose(DatasetShape{47.0, 8.0, 300.0, 0, 0, 0, 0, 0, 0});
    // Replaces the drawn pitch by straight down, so that the target near the middle of the image
    // has the ground of the dataset under it.
    geo[qvar::kGimbalPitch] = -1.5707963;
    projection.update(geo);
    const Eigen::Matrix3d calibration =
        qvar::spatial::imageCalibration(projection.referencePoints(), artest::kImageWidth, artest::kImageHeight);
    qvar::spatial::ProjectionKernel kernel;
    qvar::PixelPolylines lines(context->lines().size());
    std::vector<std::vector<qvar::spatial::VertexSource>> sources(context->lines().size());
    kernel.projectPolylines(projection.groundProjection(),
                            qvar::spatial::PixelMapping(qvar::spatial::inverseCalibration(calibration)),
                            context->lines().data(), context->lines().size(), lines.data(), sources.data());
    const qvar::PixelPolylines projected = lines;
    qvar::PixelPoints points;
    const qvar::TargetBoxes targets{cv::Rect(950, 530, 20, 20)};
    std::ostringstream discard;
    const CoutTo silence(discard);
    qvar::snapTargets(qvar::SnapFrame{targets, calibration, projection, artest::kImageWidth,
                                      artest::kImageHeight, context->lines(), sources, points, lines, &otherIndex});
    EXPECT_NE(lines, projected);  // the lines under the target moved all the same
}

// The rows differ in feature count and in position: the last lies 0.005 degrees, some 560 m, from
// the pole, where a degree of longitude spans very little ground.
INSTANTIATE_TEST_SUITE_P(
    Places, NearbySearch,
    ::testing::Values(Place{"city", DatasetShape{47.0, 8.0, 1000.0, 300, 1, 8, 4, 40, 21}},
                      Place{"fewFeatures", DatasetShape{47.0, 8.0, 150.0, 4, 0, 1, 1, 2, 22}},
                      Place{"antimeridian", DatasetShape{-16.5, 179.999, 900.0, 200, 1, 4, 4, 20, 23}},
                      Place{"nearThePole", DatasetShape{89.995, 20.0, 500.0, 200, 1, 3, 2, 10, 24}}));

}  // namespace
