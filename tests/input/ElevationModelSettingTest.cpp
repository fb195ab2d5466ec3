/*
 * Checks how the ElevationModel element of a camera settings file is turned into a path and a
 * vertical datum, and what happens when it is absent or wrong. The cases write a settings file
 * into a chosen memory folder, then call readElevationModelSetting, which interprets the element,
 * or loadElevationModel, which goes on to open the model. An absent element is a normal result,
 * while a bad element or an unreadable model throws std::invalid_argument.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <cpl_vsi.h>

#include "input/CameraSettings.h"
#include "support/CameraSettingsFile.h"

namespace {

using qvar::VerticalDatum;

// The caller picks the folder because relative model paths are resolved against it. Calls with the
// same folder overwrite the same camera.xml, so a path is good until the next such call.
std::string settingsFile(const std::string& folder, const std::string& inner) {
    VSIMkdirRecursive(folder.c_str(), 0755);
    const std::string path = folder + "/camera.xml";
    testsupport::writeMemoryFile(path, testsupport::cameraSettingsText(inner, testsupport::kVgaCamera));
    return path;
}

struct SettingCase {
    const char* name;
    const char* element;
    const char* path;  // expected, nullptr: no model
    VerticalDatum datum;
};

void PrintTo(const SettingCase& testCase, std::ostream* out) { *out << testCase.name; }

class ElevationModelSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ElevationModelSetting, NamesTheModelAndItsDatum) {
    const std::string settings = settingsFile("/vsimem/elevation_setting/flights/one", GetParam().element);
    const std::optional<qvar::ElevationModelSetting> setting = qvar::readElevationModelSetting(settings);
    // No element means an empty optional from the reader and a null model from the loader, not an
    // error. The datum of such a case is not looked at.
    if (GetParam().path == nullptr) {
        EXPECT_FALSE(setting.has_value());
        EXPECT_EQ(qvar::loadElevationModel(settings), nullptr);
        return;
    }
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->path, GetParam().path);
    EXPECT_EQ(setting->datum, GetParam().datum);
}

// "dem/valley.tif" is appended to the folder of the settings file, while names starting with a
// slash stay as they are. Without a datum, and for "msl" as well as "EGM96", heights count from
// mean sea level.
INSTANTIATE_TEST_SUITE_P(
    Files, ElevationModelSetting,
    ::testing::Values(
        SettingCase{"None", "", nullptr, VerticalDatum::kMeanSeaLevel},
        SettingCase{"RelativeToTheSettings", "<ElevationModel file=\"dem/valley.tif\"/>",
                    "/vsimem/elevation_setting/flights/one/dem/valley.tif", VerticalDatum::kMeanSeaLevel},
        SettingCase{"Absolute", "<ElevationModel file=\"/data/dem.vrt\" datum=\"ellipsoid\"/>", "/data/dem.vrt",
                    VerticalDatum::kEllipsoid},
        SettingCase{"MeanSeaLevelByName", "<ElevationModel file=\"/data/dem.tif\" datum=\"msl\"/>", "/data/dem.tif",
                    VerticalDatum::kMeanSeaLevel},
        SettingCase{"Egm96AsChildElement",
                    "<ElevationModel><file>/vsimem/dem.tif</file><datum>EGM96</datum></ElevationModel>",
                    "/vsimem/dem.tif", VerticalDatum::kMeanSeaLevel}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

TEST(ElevationModelSetting, UnknownDatumOrMissingFileNameIsRefused) {
    EXPECT_THROW(qvar::readElevationModelSetting(settingsFile(
                     "/vsimem/elevation_setting/bad", "<ElevationModel file=\"a.tif\" datum=\"NAVD88\"/>")),
                 std::invalid_argument);
    // A datum alone is not enough: an element without a file name is refused, not treated as
    // absent.
    EXPECT_THROW(qvar::readElevationModelSetting(
                     settingsFile("/vsimem/elevation_setting/empty", "<ElevationModel datum=\"EGM96\"/>")),
                 std::invalid_argument);
}

TEST(ElevationModelSetting, ModelThatCannotBeReadFailsTheLoad) {
    // The element itself is well formed here; the failure comes from opening the file, which does
    // not exist beside the settings.
    EXPECT_THROW(qvar::loadElevationModel(settingsFile("/vsimem/elevation_setting/missing",
                                                       "<ElevationModel file=\"nothing.tif\"/>")),
                 std::invalid_argument);
}

}  // namespace
