/*
 * Checks the geoid heights that Geoid reads from an EGM96 grid: values at known places, wrapping
 * in longitude, not-a-number input, finding the grid under either of its names, and the bounds
 * given for an area. Most tests query the instance from Geoid::egm96(), while the grid name test
 * loads a converted copy through Geoid::load and compares the two. That test takes its source grid
 * from /usr/share/proj and writes to a temporary folder, which it removes again.
 */
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal_priv.h>

#include "input/Geoid.h"

namespace {

using qvar::Geoid;

struct KnownHeight {
    const char* name;
    double latitude;   // degrees
    double longitude;  // degrees
    double height;     // metres above the ellipsoid
};

// GoogleTest finds this overload through the namespace of KnownHeight, so it has to stay beside
// the struct; failures then show the place's name.
void PrintTo(const KnownHeight& known, std::ostream* out) { *out << known.name; }

class Egm96Geoid : public ::testing::TestWithParam<KnownHeight> {};

TEST_P(Egm96Geoid, LiesAtItsKnownHeightAboveTheEllipsoid) {
    const auto geoid = Geoid::egm96();
    // The known heights are rounded to a centimetre, which uses up to 0.005 of the tolerance.
    EXPECT_NEAR(geoid->undulation(GetParam().latitude, GetParam().longitude), GetParam().height, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Places, Egm96Geoid,
                         ::testing::Values(KnownHeight{"EquatorAtGreenwich", 0.0, 0.0, 17.16},
                                           KnownHeight{"Innsbruck", 47.2685, 11.3935, 48.37}),
                         [](const ::testing::TestParamInfo<KnownHeight>& info) {
                             // The result becomes part of the test's name, so each place needs a
                             // unique name of letters, digits or underscores, without spaces.
                             return std::string(info.param.name);
                         });

// Compares the returned pointers, not heights: a second load of the same grid would fail here.
TEST(Egm96Geoid, IsLoadedOnceForTheProcess) { EXPECT_EQ(Geoid::egm96(), Geoid::egm96()); }

TEST(Egm96Geoid, LongitudesAWholeTurnApartAgree) {
    const auto geoid = Geoid::egm96();
    // The shifted values leave the usual range on both sides: 179.95 becomes 539.95 and -180.05.
    for (double longitude : {-179.9, -90.3, 0.1, 45.7, 179.95}) {
        EXPECT_NEAR(geoid->undulation(30.0, longitude), geoid->undulation(30.0, longitude + 360.0), 1e-9);
        EXPECT_NEAR(geoid->undulation(30.0, longitude), geoid->undulation(30.0, longitude - 360.0), 1e-9);
    }
    // Across the antimeridian the surface is continuous.
    EXPECT_NEAR(geoid->undulation(-20.0, 179.999), geoid->undulation(-20.0, -179.999), 0.05);
}

TEST(Egm96Geoid, NotANumberGivesNotANumber) {
    EXPECT_TRUE(std::isnan(Geoid::egm96()->undulation(std::nan(""), 3.0)));
}

// A folder of PROJ's newer grid collection, which names the grid
// us_nga_egm96_15.tif: the grid is found there and gives the same heights.
TEST(GeoidGrid, IsFoundUnderTheNewerGridName) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folderTemplate[] = "/tmp/qvar_geoid_test_XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string classic = Geoid::findEgm96Grid({"/usr/share/proj"});
    const std::string renamed = folder + "/" + Geoid::kEgm96GridNewName;
    {
        GDALAllRegister();
        std::unique_ptr<GDALDataset> source(GDALDataset::Open(classic.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(source);
        GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        // The copy is closed at the end of this block, which completes the file on disk before
        // Geoid::load opens it below.
        std::unique_ptr<GDALDataset> copy(tiff->CreateCopy(renamed.c_str(), source.get(), FALSE, nullptr, nullptr, nullptr));
        ASSERT_TRUE(copy);
    }
    // The first folder does not exist, so the search has to go on to the second.
    EXPECT_EQ(Geoid::findEgm96Grid({folder + "/none", folder}), renamed);
    const auto geoid = Geoid::load(renamed);
    for (double latitude : {-60.0, 0.0, 47.2685}) {
        EXPECT_NEAR(geoid->undulation(latitude, 11.3935), Geoid::egm96()->undulation(latitude, 11.3935), 1e-6);
    }
    // The file goes first, since a folder must be empty to be removed.
    VSIUnlink(renamed.c_str());
    VSIRmdir(folder.c_str());
    // A try block instead of EXPECT_THROW, because the message must name both file names.
    try {
        Geoid::findEgm96Grid({folder});
        ADD_FAILURE() << "an empty folder holds no grid";
    } catch (const std::invalid_argument& refusal) {
        EXPECT_NE(std::string(refusal.what()).find(Geoid::kEgm96GridName), std::string::npos);
        EXPECT_NE(std::string(refusal.what()).find(Geoid::kEgm96GridNewName), std::string::npos);
    }
}

// The range over an area bounds the undulation everywhere in it, across the
// antimeridian too.
TEST(GeoidGrid, RangeOverAnAreaBoundsEveryPointInIt) {
    const auto geoid = Geoid::egm96();
    struct Area {
        double south, north, west, east;
    };
    // The last area runs east past 180 to 180.5 instead of wrapping to -179.5, which keeps west
    // below east for the sampling loops.
    for (const Area& area : {Area{-10.0, 30.0, 60.0, 100.0}, Area{47.0, 47.5, 11.0, 11.8}, Area{-17.0, -16.0, 179.5, 180.5}}) {
        const Geoid::Range range = geoid->rangeOver(area.south, area.north, area.west, area.east);
        double lowest = 1e9;
        double highest = -1e9;
        // Steps of a 97th and an 89th of the area, about 0.41 by 0.45 degrees in the first one.
        // Rounding in the sums may drop the last sample at an edge, which can only narrow the
        // sampled span.
        for (double latitude = area.south; latitude <= area.north; latitude += (area.north - area.south) / 97.0) {
            for (double longitude = area.west; longitude <= area.east; longitude += (area.east - area.west) / 89.0) {
                const double height = geoid->undulation(latitude, longitude);
                lowest = std::min(lowest, height);
                highest = std::max(highest, height);
            }
        }
        // Samples can miss the true extremes but never exceed them, so a correct range encloses
        // both.
        EXPECT_LE(range.lowest, lowest);
        EXPECT_GE(range.highest, highest);
        // No wider than the grid cells around the area allow.
        EXPECT_LT(range.highest - range.lowest, highest - lowest + 5.0);
    }
}

TEST(GeoidGrid, FileThatIsNoGridIsRefused) {
    // The path lies in GDAL's in-memory file system, where this test writes nothing, so there is
    // no file to open.
    EXPECT_THROW(Geoid::load("/vsimem/geoid_test/none.gtx"), std::invalid_argument);
}

}  // namespace
