/*
 * Checks how camera settings are read from XML and applied to two cameras. A test writes its
 * document into GDAL's in-memory file system, loads it into cameras that mostly hold preset
 * values, and compares them with the expected numbers, so that fields the document leaves out can
 * be seen to keep their preset. The same documents also go through the two-step path, reading into
 * a value and applying that value, which must give identical cameras. For broken files the
 * expected message is not written down: GDAL parses the same path first and its first report is
 * what the loader must throw. The last tests look at the value itself, in the file's own units,
 * and at the elevation model it may name.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cpl_error.h>
#include <cpl_minixml.h>
#include <cpl_vsi.h>

#include "input/CameraSettings.h"
#include "motion/GeoCamera.h"

namespace {

using qvar::motion::GeoCamera;

// A settings file in GDAL's in-memory file system, removed at the end.
class SettingsFile {
public:
    // Writes the content by its length, so an empty string gives an existing but empty file, which
    // is a different case from a missing one. The file has to be closed before the code under test
    // opens it.
    explicit SettingsFile(const std::string& content) : path_("/vsimem/camera_settings_" + uniqueSuffix() + ".xml") {
        VSILFILE* file = VSIFOpenL(path_.c_str(), "wb");
        VSIFWriteL(content.data(), 1, content.size(), file);
        VSIFCloseL(file);
    }
    // The path is gone after this, so the object has to live until the last read of its file.
    ~SettingsFile() { VSIUnlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    // The counter is shared by all instances in the process, so files that exist at the same time,
    // as in RefusesWhatTheFileReaderRefuses, get different paths.
    static std::string uniqueSuffix() {
        static int counter = 0;
        return std::to_string(++counter);
    }
    std::string path_;
};

// The values that cameras hold before a file is read, so that every field a
// file must not touch can be seen to keep its value.
constexpr int kPresetWidth = 11;
constexpr int kPresetHeight = 22;
// Metres, as the cameras store them, while the files give millimetres. The presets for image and
// sensor size differ from the values in the table, so a field that was overwritten by mistake
// shows up.
constexpr double kPresetSensorWidth = 0.001;
constexpr double kPresetSensorHeight = 0.002;
constexpr double kPresetAngleOfView = 90.0;

// Gives a fresh camera with the presets on each call, so a test can also use it as the untouched
// reference after loading into another one.
GeoCamera presetCamera() {
    GeoCamera camera;
    camera.setImageWidth(kPresetWidth);
    camera.setImageHeight(kPresetHeight);
    camera.setSensorWidth(kPresetSensorWidth);
    camera.setSensorHeight(kPresetSensorHeight);
    camera.setAngleOfView(kPresetAngleOfView);
    return camera;
}

// Compares exactly, without a tolerance, because both cameras must have gone through the same
// arithmetic. Two infinite focal lengths count as equal. The angle of view is compared through the
// focal length.
void expectSameSettings(const GeoCamera& actual, const GeoCamera& expected) {
    EXPECT_EQ(actual.imageWidth(), expected.imageWidth());
    EXPECT_EQ(actual.imageHeight(), expected.imageHeight());
    EXPECT_EQ(actual.sensorWidth(), expected.sensorWidth());
    EXPECT_EQ(actual.sensorHeight(), expected.sensorHeight());
    EXPECT_EQ(actual.focalLength(), expected.focalLength());
}

// A field left empty must keep its preset value.
struct Expected {
    // Empty and 0 are different expectations: a pixelSize without Height must set the height to 0,
    // not leave it at the preset 22.
    std::optional<int> width;
    std::optional<int> height;
    std::optional<double> sensorWidth;   // metres
    std::optional<double> sensorHeight;  // metres
    // May be infinite, for a sensor size that comes without an angle of view.
    std::optional<double> focalLength;   // metres
};

struct SettingsCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    std::string xml;
    Expected expected;
};

// Prints the whole document, so that a failure shows the input and not just the row's name.
void PrintTo(const SettingsCase& testCase, std::ostream* out) { *out << testCase.xml; }

// Two blocks: a 640 x 480 camera with a 5 x 4 mm sensor and 90 degrees, and a
// 1920 x 1080 camera with a 6.17 x 4.55 mm sensor and 60 degrees.
const char* const kFirstBlock =
    R"(<Small aov="90"><pixelSize Width="640" Height="480"/><frameSize Width="5" Height="4"/></Small>)";
const char* const kSecondBlock =
    R"(<Gimbal aov="60"><pixelSize Width="1920" Height="1080"/><frameSize Width="6.17" Height="4.55"/></Gimbal>)";

// The attributes are appended directly to the tag name, so a non-empty argument has to start with
// a space, as in ` si="1"`.
std::string settings(const std::string& configurationAttributes, const std::string& optionsContent) {
    return "<Configuration" + configurationAttributes + "><Options>" + optionsContent + "</Options></Configuration>";
}

// 5 mm * 0.5 / tan(45 degrees)
constexpr double kFirstFocal = 0.0025;
// 6.17 mm * 0.5 / tan(30 degrees)
constexpr double kSecondFocal = 0.0053434;
// The file's millimetres turned into metres: 5 x 4 becomes 0.005 x 0.004, next to the focal length
// derived above.
const Expected kFirst{640, 480, 0.005, 0.004, kFirstFocal};
const Expected kSecond{1920, 1080, 0.00617, 0.00455, kSecondFocal};
// No field set: the cameras must come out exactly as preset.
const Expected kNothing{};

class CameraSettingsFile : public ::testing::TestWithParam<SettingsCase> {};

// Loads one document into two preset cameras and checks the first against the table, then the
// second against the first. Each row must load without an exception, even those in which no block
// is found.
TEST_P(CameraSettingsFile, SetsTheSelectedBlockInBothCameras) {
    const SettingsCase& testCase = GetParam();
    SettingsFile file(testCase.xml);
    GeoCamera camera1 = presetCamera();
    GeoCamera camera2 = presetCamera();
    const GeoCamera preset = presetCamera();
    ASSERT_NO_THROW(qvar::loadCameraSettings(camera1, camera2, file.path()));

    const Expected& expected = testCase.expected;
    // value_or turns an empty expectation into the preset, so a single check covers both a field
    // that was set and one that was left alone.
    EXPECT_EQ(camera1.imageWidth(), expected.width.value_or(kPresetWidth));
    EXPECT_EQ(camera1.imageHeight(), expected.height.value_or(kPresetHeight));
    EXPECT_EQ(camera1.sensorWidth(), expected.sensorWidth.value_or(kPresetSensorWidth));
    EXPECT_EQ(camera1.sensorHeight(), expected.sensorHeight.value_or(kPresetSensorHeight));
    // An untouched focal length is compared with that of a camera that never saw a file, since the
    // presets give an angle and not a focal length.
    if (!expected.focalLength) {
        EXPECT_EQ(camera1.focalLength(), preset.focalLength());
    } else if (std::isinf(*expected.focalLength)) {
        // Infinity needs an exact comparison: EXPECT_NEAR would compute infinity minus infinity,
        // which is NaN and fails.
        EXPECT_EQ(camera1.focalLength(), *expected.focalLength);
    } else {
        // The tolerance covers the rounding of kSecondFocal, which is written with seven decimals.
        EXPECT_NEAR(camera1.focalLength(), *expected.focalLength, 5e-8);
    }
    expectSameSettings(camera2, camera1);
}

// The file read into a value and the value applied to cameras set exactly
// what reading the file into the cameras sets, bit for bit, in every layout.
TEST_P(CameraSettingsFile, ValueReadFromTheFileSetsTheSameCameras) {
    SettingsFile file(GetParam().xml);
    GeoCamera fromFile1 = presetCamera();
    GeoCamera fromFile2 = presetCamera();
    qvar::loadCameraSettings(fromFile1, fromFile2, file.path());
    const qvar::CameraSettings settings = qvar::readCameraSettings(file.path());
    GeoCamera fromValue1 = presetCamera();
    GeoCamera fromValue2 = presetCamera();
    qvar::applyCameraSettings(fromValue1, fromValue2, settings);
    expectSameSettings(fromValue1, fromFile1);
    expectSameSettings(fromValue2, fromFile2);
    const Expected& expected = GetParam().expected;
    // The image part must be present exactly when the row expects a width, and the sensor part
    // exactly when it expects a sensor width. An angle of view without a frameSize therefore
    // yields no sensor part at all.
    EXPECT_EQ(settings.image.has_value(), expected.width.has_value());
    EXPECT_EQ(settings.sensor.has_value(), expected.sensorWidth.has_value());
    // None of the documents in the table has an ElevationModel element.
    EXPECT_FALSE(settings.elevationModel.has_value());
}

// Expected when frameSize is present but the block has no angle of view. It is what the focal
// length formula gives for an angle of 0: 6.17 mm * 0.5 / tan(0) divides by zero.
const double kInfinity = std::numeric_limits<double>::infinity();

// The index `si` counts the child nodes of Options from 0, comments and text included: in
// SiCountsCommentsAndText the comment is 0, the first block 1, the text 2 and the second block 3.
// An index that is negative, past the end or on a comment selects nothing, while a missing or
// non-numeric one behaves like 0. Numbers may use a decimal comma and may be child elements
// instead of attributes. The angle is taken from the block, not from frameSize. Text without
// markup and an empty file are no errors; they leave the cameras as they were.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CameraSettingsFile,
    ::testing::Values(
        SettingsCase{"SiSelectsTheSecondBlock", settings(R"( si="1")", std::string(kFirstBlock) + kSecondBlock),
                     kSecond},
        SettingsCase{"WithoutSiTheFirstBlock", settings("", std::string(kFirstBlock) + kSecondBlock), kFirst},
        SettingsCase{"SiPastTheLastBlock", settings(R"( si="5")", std::string(kFirstBlock) + kSecondBlock),
                     kNothing},
        SettingsCase{"NegativeSi", settings(R"( si="-1")", std::string(kFirstBlock) + kSecondBlock), kNothing},
        SettingsCase{"NonNumericSi", settings(R"( si="second")", std::string(kFirstBlock) + kSecondBlock), kFirst},
        SettingsCase{"SiAsElementIsNoIndex",
                     "<Configuration><si>1</si><Options>" + std::string(kFirstBlock) + kSecondBlock +
                         "</Options></Configuration>",
                     kFirst},
        SettingsCase{"SiCountsCommentsAndText",
                     settings(R"( si="3")", "<!-- a comment -->" + std::string(kFirstBlock) + " some text " +
                                                kSecondBlock),
                     kSecond},
        SettingsCase{"SiOnACommentSelectsNothing",
                     settings(R"( si="0")", "<!-- a comment -->" + std::string(kFirstBlock)), kNothing},
        SettingsCase{"DeclarationBeforeConfiguration",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                         settings(R"( si="1")", std::string(kFirstBlock) + kSecondBlock),
                     kSecond},
        SettingsCase{"CommaDecimalSeparator",
                     settings("", R"(<G aov="60,0"><pixelSize Width="1920" Height="1080"/>)"
                                  R"(<frameSize Width="6,17" Height="4,55"/></G>)"),
                     kSecond},
        SettingsCase{"ValuesAsChildElements",
                     settings("", "<G><aov>60</aov><pixelSize><Width>1920</Width><Height>1080</Height></pixelSize>"
                                  "<frameSize><Width>6.17</Width><Height>4.55</Height></frameSize></G>"),
                     kSecond},
        SettingsCase{"AngleOfViewWithoutFrameSize",
                     settings("", R"(<G aov="60"><pixelSize Width="1920" Height="1080"/></G>)"),
                     Expected{1920, 1080, std::nullopt, std::nullopt, std::nullopt}},
        SettingsCase{"AngleOfViewInsideFrameSizeIsNotRead",
                     settings("", R"(<G><frameSize Width="6.17" Height="4.55" aov="60"/></G>)"),
                     Expected{std::nullopt, std::nullopt, 0.00617, 0.00455, kInfinity}},
        SettingsCase{"FrameSizeWithoutAngleOfView",
                     settings("", R"(<G><frameSize Width="6.17" Height="4.55"/></G>)"),
                     Expected{std::nullopt, std::nullopt, 0.00617, 0.00455, kInfinity}},
        SettingsCase{"NoPixelSize", settings("", R"(<G aov="90"><frameSize Width="5" Height="4"/></G>)"),
                     Expected{std::nullopt, std::nullopt, 0.005, 0.004, kFirstFocal}},
        SettingsCase{"PixelSizeWithoutHeight", settings("", R"(<G><pixelSize Width="800"/></G>)"),
                     Expected{800, 0, std::nullopt, std::nullopt, std::nullopt}},
        SettingsCase{"EmptyBlock", settings("", "<G/>"), kNothing},
        SettingsCase{"EmptyOptions", settings("", ""), kNothing},
        SettingsCase{"NoOptions", "<Configuration><Other>" + std::string(kFirstBlock) + "</Other></Configuration>",
                     kNothing},
        SettingsCase{"OptionsAsAttribute", R"(<Configuration Options="1920"/>)", kNothing},
        SettingsCase{"NoConfiguration", "<Settings><Options>" + std::string(kFirstBlock) + "</Options></Settings>",
                     kNothing},
        SettingsCase{"ConfigurationNotAtTopLevel",
                     "<Root>" + settings("", kFirstBlock) + "</Root>", kNothing},
        SettingsCase{"PlainText", "just some words, no markup", kNothing},
        SettingsCase{"EmptyFile", "", kNothing}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(CameraSettings, SixPointOneSevenMillimetresAndSixtyDegrees) {
    SettingsFile file(settings("", kSecondBlock));
    // These cameras have no presets, so the numbers checked below come from the file alone.
    GeoCamera camera1;
    GeoCamera camera2;
    qvar::loadCameraSettings(camera1, camera2, file.path());
    // Exact on purpose: the result must equal dividing by 1000.0, bit for bit.
    EXPECT_EQ(camera1.sensorWidth(), 6.17 / 1000.0);
    EXPECT_NEAR(camera1.focalLength(), 0.0053434, 5e-8);
    // Half of 60 degrees is pi / 6. This repeats the formula at nearly full precision, where the
    // check above is limited by the rounded constant.
    EXPECT_NEAR(camera1.focalLength(), camera1.sensorWidth() * 0.5 / std::tan(M_PI / 6.0), 1e-15);
    expectSameSettings(camera2, camera1);
}

// With two blocks and index 5 nothing may be applied. The focal length must stay at 0 too, so no
// angle may be applied to a camera whose sensor width is 0.
TEST(CameraSettings, NewCamerasStayZeroWhenNoBlockIsSelected) {
    SettingsFile file(settings(R"( si="5")", std::string(kFirstBlock) + kSecondBlock));
    GeoCamera camera1;
    GeoCamera camera2;
    qvar::loadCameraSettings(camera1, camera2, file.path());
    for (const GeoCamera* camera : {&camera1, &camera2}) {
        EXPECT_EQ(camera->imageWidth(), 0);
        EXPECT_EQ(camera->imageHeight(), 0);
        EXPECT_EQ(camera->sensorWidth(), 0.0);
        EXPECT_EQ(camera->sensorHeight(), 0.0);
        EXPECT_EQ(camera->focalLength(), 0.0);
    }
}

TEST(CameraSettings, ShippedSampleDescribesTheGimbalCamera) {
    GeoCamera camera1;
    GeoCamera camera2;
    // The source directory is a string literal defined by the build; it is joined with the rest of
    // the path at compile time.
    qvar::loadCameraSettings(camera1, camera2, QVAR_SOURCE_DIR "/data/sample/camera.xml");
    EXPECT_EQ(camera1.imageWidth(), 1920);
    EXPECT_EQ(camera1.imageHeight(), 1080);
    EXPECT_EQ(camera1.sensorWidth(), 0.00617);
    // The pixel pitch agrees in both directions: 0.00347 / 1080 is about 3.2130e-6 and 0.00617 /
    // 1920 about 3.2135e-6, a relative difference of about 0.0002 against the 0.001 allowed below.
    EXPECT_EQ(camera1.sensorHeight(), 0.00347);
    // Square pixels: the frame size is the part of the sensor the 16:9 video uses.
    EXPECT_NEAR(camera1.sensorHeight() / camera1.imageHeight(),
                camera1.sensorWidth() / camera1.imageWidth(), 1e-3 * camera1.sensorWidth() / camera1.imageWidth());
    // A wide-angle lens of a few millimetres.
    EXPECT_GT(camera1.focalLength(), 0.003);
    // For a sensor 6.17 mm wide, focal lengths from 3 to 6 mm correspond to angles of view from
    // about 92 down to 54 degrees.
    EXPECT_LT(camera1.focalLength(), 0.006);
    expectSameSettings(camera2, camera1);
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    const char* content;  // nullptr: no file at all
    bool warning;         // GDAL only warns, and still returns a document
};

// Prints the name and not the content, which is a null pointer for the missing file.
void PrintTo(const FailureCase& testCase, std::ostream* out) { *out << testCase.name; }

// Everything GDAL itself reports while parsing the file, in order, each as
// (class, "ERROR <number>: <message>\n").
using Reports = std::vector<std::pair<CPLErr, std::string>>;

// Has the signature and calling convention GDAL requires of an error handler. The list to append
// to arrives as the user data registered together with the handler, and the text is put into the
// form in which the loader is expected to throw it.
void CPL_STDCALL collectReport(CPLErr errorClass, CPLErrorNum number, const char* message) {
    static_cast<Reports*>(CPLGetErrorHandlerUserData())
        ->emplace_back(errorClass, "ERROR " + std::to_string(number) + ": " + message + "\n");
}

// Parses the file only to record what GDAL reports. The handler holds a pointer to the local list,
// so it has to be popped before the function returns. The parsed tree is released at once; it is
// null when parsing failed, which CPLDestroyXMLNode accepts.
Reports gdalReportsFor(const std::string& path) {
    Reports reports;
    CPLPushErrorHandlerEx(collectReport, &reports);
    CPLDestroyXMLNode(CPLParseXMLFile(path.c_str()));
    CPLPopErrorHandler();
    return reports;
}

class CameraSettingsFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CameraSettingsFailure, ThrowsGdalsReportAndLeavesTheCamerasUntouched) {
    const FailureCase& testCase = GetParam();
    // Declared outside the branch so that the file still exists when it is parsed and loaded
    // below.
    std::unique_ptr<SettingsFile> file;
    std::string path = "/vsimem/camera_settings_missing/none.xml";
    if (testCase.content != nullptr) {
        file = std::make_unique<SettingsFile>(testCase.content);
        path = file->path();
    }
    // Uses the very path that is loaded afterwards, since a message can contain the path.
    const Reports reports = gdalReportsFor(path);
    // Must be an assertion that ends the test, because front() on an empty list is undefined.
    ASSERT_FALSE(reports.empty());
    // Makes sure the row really triggers the kind of report it claims, so the warning row cannot
    // turn into a second test of plain failures.
    ASSERT_EQ(reports.front().first, testCase.warning ? CE_Warning : CE_Failure) << reports.front().second;
    const std::string& expected = reports.front().second;

    GeoCamera camera1 = presetCamera();
    GeoCamera camera2 = presetCamera();
    try {
        qvar::loadCameraSettings(camera1, camera2, path);
        // Reached when nothing was thrown. An exception of another type is not caught here, and
        // googletest reports it as a failure.
        FAIL() << "reading " << path << " must fail";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), expected);
    }
    // A refused file must not leave a half-applied state, even for the warning row, whose document
    // holds a complete block.
    expectSameSettings(camera1, presetCamera());
    expectSameSettings(camera2, presetCamera());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CameraSettingsFailure,
    ::testing::Values(FailureCase{"MissingFile", nullptr, false},
                      FailureCase{"NotXml", "<<not xml>>", false},
                      FailureCase{"Truncated",
                                  R"(<Configuration si="0"><Options><G aov="60"><pixelSize Width="1920"/>)", false},
                      FailureCase{"MismatchedTags", "<Configuration><Options></Configuration>", false},
                      // A complete, usable block behind an unquoted attribute value.
                      FailureCase{"Warning",
                                  R"(<Configuration si=0><Options><G aov="60"><pixelSize Width="1920" )"
                                  R"(Height="1080"/><frameSize Width="6.17" Height="4.55"/></G></Options>)"
                                  R"(</Configuration>)",
                                  true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(CameraSettings, OnlyTheFirstOfSeveralReportsIsThrown) {
    // The document ends inside an attribute value with several elements still open, which makes
    // GDAL report more than once.
    SettingsFile file(R"(<Configuration si="0"><Options><G aov="60"><pixelSize Width=")");
    const Reports reports = gdalReportsFor(file.path());
    ASSERT_GE(reports.size(), 2u);
    // If the first and last report were equal, the test could not tell which of them was thrown.
    ASSERT_NE(reports.front().second, reports.back().second);
    GeoCamera camera1;
    GeoCamera camera2;
    try {
        qvar::loadCameraSettings(camera1, camera2, file.path());
        FAIL() << "a truncated file must be refused";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), reports.front().second);
    }
}

TEST(CameraSettings, MissingFileReportNamesThePath) {
    GeoCamera camera1;
    GeoCamera camera2;
    const std::string path = "/vsimem/camera_settings_missing/absent.xml";
    try {
        qvar::loadCameraSettings(camera1, camera2, path);
        FAIL() << "a missing file must be refused";
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        // rfind with position 0 can match at the very start only, so this checks the prefix: the
        // message has to begin with GDAL's file error number.
        EXPECT_EQ(text.rfind("ERROR " + std::to_string(CPLE_FileIO) + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

}  // namespace

namespace {

// Reading must not convert anything: the value holds 6.17 and 60 as written, in millimetres and
// degrees, while the cameras get metres from the same numbers.
TEST(CameraSettingsValue, HoldsTheFilesNumbersInTheFilesUnits) {
    SettingsFile file(settings(R"( si="1")", std::string(kFirstBlock) + kSecondBlock));
    const qvar::CameraSettings value = qvar::readCameraSettings(file.path());
    ASSERT_TRUE(value.image.has_value());
    EXPECT_EQ(value.image->width, 1920);
    EXPECT_EQ(value.image->height, 1080);
    ASSERT_TRUE(value.sensor.has_value());
    EXPECT_EQ(value.sensor->width, 6.17);
    EXPECT_EQ(value.sensor->height, 4.55);
    EXPECT_EQ(value.sensor->angleOfView, 60.0);
}

// A row gives the XML element to insert and the model expected from it. When `file` is empty no
// model is expected, and the datum is not looked at.
struct ElevationCase {
    const char* name;
    std::string element;
    std::string file;  // expected, empty: no model
    qvar::HeightDatum datum;
};

class CameraSettingsElevationModel : public ::testing::TestWithParam<ElevationCase> {};

TEST_P(CameraSettingsElevationModel, NamesTheModelResolvedBesideTheFile) {
    const ElevationCase& testCase = GetParam();
    // The element stands beside Options, not inside it, so it does not shift the counting of the
    // camera blocks.
    SettingsFile file("<Configuration>" + testCase.element + "<Options>" + kFirstBlock + "</Options></Configuration>");
    const qvar::CameraSettings value = qvar::readCameraSettings(file.path());
    // The camera block must be read whether or not an elevation model is named.
    EXPECT_TRUE(value.image.has_value());
    if (testCase.file.empty()) {
        EXPECT_FALSE(value.elevationModel.has_value());
        return;
    }
    ASSERT_TRUE(value.elevationModel.has_value());
    EXPECT_EQ(value.elevationModel->file, testCase.file);
    EXPECT_EQ(value.elevationModel->datum, testCase.datum);
    // The same as the internal reader of the element.
    const std::optional<qvar::ElevationModelSetting> setting = qvar::readElevationModelSetting(file.path());
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->path, value.elevationModel->file);
}

// A relative name is resolved against the directory of the settings file: valley.tif named in
// /vsimem/camera_settings_N.xml becomes /vsimem/valley.tif. An absolute path is kept. Without a
// datum, heights count from mean sea level, and the datum's spelling ignores case. The tests
// create none of these elevation files, so reading the settings must not depend on their
// existence.
INSTANTIATE_TEST_SUITE_P(
    Elements, CameraSettingsElevationModel,
    ::testing::Values(
        ElevationCase{"RelativeFileBesideTheSettings", R"(<ElevationModel file="valley.tif"/>)", "/vsimem/valley.tif",
                      qvar::HeightDatum::kMeanSeaLevel},
        ElevationCase{"AbsoluteFileAsItStands", R"(<ElevationModel file="/data/dem.tif" datum="ellipsoid"/>)",
                      "/data/dem.tif", qvar::HeightDatum::kEllipsoid},
        ElevationCase{"DatumCaseDoesNotMatter", R"(<ElevationModel file="/d.tif" datum="Ellipsoid"/>)", "/d.tif",
                      qvar::HeightDatum::kEllipsoid},
        ElevationCase{"MeanSeaLevelByName", R"(<ElevationModel file="/d.tif" datum="msl"/>)", "/d.tif",
                      qvar::HeightDatum::kMeanSeaLevel},
        ElevationCase{"NoElement", "", "", qvar::HeightDatum::kMeanSeaLevel}),
    [](const ::testing::TestParamInfo<ElevationCase>& info) { return std::string(info.param.name); });

// Unlike a missing camera block, these inputs are errors: a file that does not exist, a datum the
// reader does not know, an ElevationModel element without a file attribute, and a document with
// unclosed tags.
TEST(CameraSettingsValue, RefusesWhatTheFileReaderRefuses) {
    EXPECT_THROW(qvar::readCameraSettings("/vsimem/no/such/settings.xml"), std::invalid_argument);
    SettingsFile unknownDatum("<Configuration><ElevationModel file=\"a.tif\" datum=\"NAVD88\"/></Configuration>");
    EXPECT_THROW(qvar::readCameraSettings(unknownDatum.path()), std::invalid_argument);
    SettingsFile noFile("<Configuration><ElevationModel datum=\"EGM96\"/></Configuration>");
    EXPECT_THROW(qvar::readCameraSettings(noFile.path()), std::invalid_argument);
    SettingsFile broken("<Configuration><Options>");
    EXPECT_THROW(qvar::readCameraSettings(broken.path()), std::invalid_argument);
}

}  // namespace
