/*
 * Checks how the Earth element of a camera settings file selects the flat or the ellipsoidal
 * model. Each case writes a settings file to GDAL's memory file system and hands its path to
 * readEarthModelSetting, which looks at the element alone, and to earthModelFor, which also takes
 * into account whether an elevation model is in use. Unknown model names and unreadable files have
 * to end in std::invalid_argument.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "input/CameraSettings.h"
#include "support/CameraSettingsFile.h"

namespace {

using qvar::spatial::EarthModel;

// The counter gives each call its own file, so no case can read settings left behind by another.
std::string settingsFile(const std::string& inner) {
    static int counter = 0;
    const std::string path = "/vsimem/earth_setting/camera_" + std::to_string(++counter) + ".xml";
    testsupport::writeMemoryFile(path, testsupport::cameraSettingsText(inner, testsupport::kVgaCamera));
    return path;
}

struct EarthCase {
    const char* name;
    // Raw XML placed into the settings text; empty for a file without the element.
    const char* element;
    EarthModel model;
};

void PrintTo(const EarthCase& testCase, std::ostream* out) { *out << testCase.name; }

class EarthModelSetting : public ::testing::TestWithParam<EarthCase> {};

TEST_P(EarthModelSetting, ChoosesTheEarthOfTheCameras) {
    const std::string settings = settingsFile(GetParam().element);
    EXPECT_EQ(qvar::readEarthModelSetting(settings), GetParam().model);
    // With false the element decides alone, so the result has to equal the plain setting.
    EXPECT_EQ(qvar::earthModelFor(settings, false), GetParam().model);
    // An elevation model always puts the cameras on the ellipsoid.
    EXPECT_EQ(qvar::earthModelFor(settings, true), EarthModel::kEllipsoid);
}

// A missing element and an element without a model both mean flat. Capitals and a child element
// are accepted like the lower-case attribute, and a neighbouring ElevationModel element does not
// disturb the reading.
INSTANTIATE_TEST_SUITE_P(
    Files, EarthModelSetting,
    ::testing::Values(EarthCase{"NoElement", "", EarthModel::kFlat},
                      EarthCase{"Ellipsoid", "<Earth model=\"ellipsoid\"/>", EarthModel::kEllipsoid},
                      EarthCase{"EllipsoidInCapitals", "<Earth model=\"ELLIPSOID\"/>", EarthModel::kEllipsoid},
                      EarthCase{"EllipsoidAsChildText", "<Earth><model>ellipsoid</model></Earth>",
                                EarthModel::kEllipsoid},
                      EarthCase{"Flat", "<Earth model=\"flat\"/>", EarthModel::kFlat},
                      EarthCase{"ElementWithoutModel", "<Earth/>", EarthModel::kFlat},
                      EarthCase{"BesideAnElevationModel",
                                "<ElevationModel file=\"dem.tif\"/><Earth model=\"ellipsoid\"/>",
                                EarthModel::kEllipsoid}),
    [](const ::testing::TestParamInfo<EarthCase>& info) { return std::string(info.param.name); });

TEST(EarthModelSetting, UnknownModelIsRefusedByName) {
    const std::string settings = settingsFile("<Earth model=\"sphere\"/>");
    try {
        qvar::readEarthModelSetting(settings);
        FAIL() << "an unknown Earth model was accepted";
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("ERROR: ", 0), 0u) << text;
        // The message has to quote the rejected value, so that the user can find it in the file.
        EXPECT_NE(text.find("\"sphere\""), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST(EarthModelSetting, UnreadableFileThrowsAsTheSettingsDo) {
    // This path is never written; the numbered files of settingsFile cannot collide with it.
    EXPECT_THROW(qvar::readEarthModelSetting("/vsimem/earth_setting/missing.xml"), std::invalid_argument);
}

}  // namespace
