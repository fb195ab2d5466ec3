/*
 * Reads an XML camera settings file, applies its image and sensor to a pair of cameras, and works
 * out the Earth model and terrain that go with them. Each function that takes a path parses the
 * file afresh, finds the Configuration element and hands it to a helper for the part it wants.
 * readCameraSettings collects all the parts from a single parse, and its result can then go to the
 * overloads that take settings. Nodes passed between helpers are borrowed from the parsed tree, so
 * the tree's owner must outlive them.
 */
#include "input/CameraSettings.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <strings.h>

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_string.h>

#include "input/GdalErrorCapture.h"

namespace qvar {

namespace {

/// The file gives sensor sizes in millimetres; the cameras store metres.
constexpr double kMillimetresPerMetre = 1000.0;

// CPLDestroyXMLNode frees a node with its children and following siblings, so only the pointer
// returned by the parser may be owned this way, not one found inside the tree.
struct XmlTreeDestroyer {
    void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};
using XmlTreePtr = std::unique_ptr<CPLXMLNode, XmlTreeDestroyer>;

// CPLGetXMLNode matches attributes as well as elements, so a found node still needs this check
// before it is treated as an element.
bool isElement(const CPLXMLNode* node) { return node != nullptr && node->eType == CXT_Element; }

// The option block index: the "si" attribute of Configuration when it carries
// a text value, else 0.
int selectedIndex(CPLXMLNode* configuration) {
    const CPLXMLNode* attribute = CPLGetXMLNode(configuration, "si");
    if (attribute == nullptr || attribute->eType != CXT_Attribute) {
        return 0;
    }
    const CPLXMLNode* text = attribute->psChild;
    if (text == nullptr || text->eType != CXT_Text || text->pszValue == nullptr) {
        return 0;
    }
    // atoi gives 0 for text that is not a number, which selects the first child. A negative value
    // passes through and matches no child in childAt, so the cameras keep their image and sensor.
    return std::atoi(text->pszValue);
}

// Child number `index` of `options`, counting every kind of node.
CPLXMLNode* childAt(CPLXMLNode* options, int index) {
    // Attributes of Options are child nodes too. With a comment followed by blocks A and B, index
    // 0 is the comment, 1 is A and 2 is B.
    int count = 0;
    for (CPLXMLNode* child = options->psChild; child != nullptr; child = child->psNext, ++count) {
        if (count == index) {
            return child;
        }
    }
    return nullptr;
}

// The parsed settings file; null when GDAL returned no document. Throws as
// loadCameraSettings does.
XmlTreePtr parseSettingsFile(const std::string& path) {
    XmlTreePtr document;
    GdalErrorCapture capture;
    // The tree gets its owner before errors are checked: GDAL can return a document and still
    // report a warning, and the throw below then frees it.
    document.reset(CPLParseXMLFile(path.c_str()));
    capture.release();
    capture.throwIfAny();
    return document;
}

// The document's Configuration element, or null.
CPLXMLNode* configurationOf(CPLXMLNode* document) {
    // The leading "=" makes GDAL search the root node and its siblings instead of the root's
    // children; the first node may be the XML declaration, with Configuration after it.
    CPLXMLNode* configuration = document ? CPLGetXMLNode(document, "=Configuration") : nullptr;
    return isElement(configuration) ? configuration : nullptr;
}

// The image and sensor of the selected option block of `configuration`.
void readCamera(CPLXMLNode* configuration, CameraSettings& settings) {
    if (configuration == nullptr) {
        return;
    }
    const int index = selectedIndex(configuration);
    CPLXMLNode* options = CPLGetXMLNode(configuration, "Options");
    if (!isElement(options)) {
        return;
    }
    // The chosen child may be a comment or text; the lookups below then find nothing and the
    // settings stay empty.
    CPLXMLNode* block = childAt(options, index);
    if (block == nullptr) {
        return;
    }
    // Once pixelSize exists both dimensions are set, and a missing one becomes 0. Only a missing
    // pixelSize leaves the image unset.
    if (CPLXMLNode* pixelSize = CPLGetXMLNode(block, "pixelSize")) {
        CameraSettings::Image image;
        image.width = std::atoi(CPLGetXMLValue(pixelSize, "Width", "0"));
        image.height = std::atoi(CPLGetXMLValue(pixelSize, "Height", "0"));
        settings.image = image;
    }
    // The angle of view only means something with a sensor width to scale.
    if (CPLXMLNode* frameSize = CPLGetXMLNode(block, "frameSize")) {
        CameraSettings::Sensor sensor;
        // CPLAtofM takes a point or a comma whatever the locale, so "6.17" and "6,17" both give
        // 6.17.
        sensor.width = CPLAtofM(CPLGetXMLValue(frameSize, "Width", "0"));
        sensor.height = CPLAtofM(CPLGetXMLValue(frameSize, "Height", "0"));
        // The angle is read from the option block, not from frameSize beside the dimensions.
        sensor.angleOfView = CPLAtofM(CPLGetXMLValue(block, "aov", "0"));
        settings.sensor = sensor;
    }
}

}  // namespace

void applyCameraSettings(motion::GeoCamera& camera1, motion::GeoCamera& camera2, const CameraSettings& settings) {
    if (settings.image) {
        camera1.setImageWidth(settings.image->width);
        camera1.setImageHeight(settings.image->height);
        camera2.setImageWidth(settings.image->width);
        camera2.setImageHeight(settings.image->height);
    }
    if (settings.sensor) {
        // A width of 6.17 mm is stored as 0.00617 m. It has to be set before the angle of view,
        // from which the focal length is derived using the sensor width.
        const double width = settings.sensor->width / kMillimetresPerMetre;
        camera1.setSensorWidth(width);
        camera2.setSensorWidth(width);
        const double height = settings.sensor->height / kMillimetresPerMetre;
        camera1.setSensorHeight(height);
        camera2.setSensorHeight(height);
        camera1.setAngleOfView(settings.sensor->angleOfView);
        camera2.setAngleOfView(settings.sensor->angleOfView);
    }
}

void loadCameraSettings(motion::GeoCamera& camera1, motion::GeoCamera& camera2, const std::string& path) {
    // Parsing throws before either camera is touched. The Earth and ElevationModel elements are
    // not examined here, so a bad value in them raises no error on this path.
    const XmlTreePtr document = parseSettingsFile(path);
    CameraSettings settings;
    readCamera(configurationOf(document.get()), settings);
    applyCameraSettings(camera1, camera2, settings);
}

namespace {

constexpr const char* kMeanSeaLevelDatum = "EGM96";
constexpr const char* kEllipsoidDatum = "ellipsoid";
constexpr const char* kFlatEarth = "flat";
constexpr const char* kEllipsoidEarth = "ellipsoid";

// `file` resolved against the folder of the settings file at `settingsPath`.
std::string resolveAgainst(const std::string& settingsPath, const std::string& file) {
    // The leading slash test also covers /vsi names; GDAL's own test catches other absolute forms
    // such as drive letters.
    if (file.empty() || file[0] == '/' || CPLIsFilenameRelative(file.c_str()) == FALSE) {
        return file;
    }
    // Both GDAL path functions return pointers to internal buffers, hence the copies into strings.
    // "/data/cam.xml" with "valley.tif" gives "/data/valley.tif"; a settings path without a folder
    // leaves the name unchanged.
    const std::string folder = CPLGetPath(settingsPath.c_str());
    return folder.empty() ? file : std::string(CPLFormFilename(folder.c_str(), file.c_str(), nullptr));
}

}  // namespace

namespace {

// The elevation model that `configuration` (of the settings file at `path`)
// names, or nothing.
std::optional<ElevationModelSetting> readElevationModel(CPLXMLNode* configuration, const std::string& path) {
    if (configuration == nullptr) {
        return std::nullopt;
    }
    CPLXMLNode* element = CPLGetXMLNode(configuration, kElevationModelElement);
    if (!isElement(element)) {
        return std::nullopt;
    }
    const std::string file = CPLGetXMLValue(element, "file", "");
    if (file.empty()) {
        throw std::invalid_argument(std::string("ERROR: ") + path + ": " + kElevationModelElement +
                                    " names no file\n");
    }
    const std::string datum = CPLGetXMLValue(element, "datum", kMeanSeaLevelDatum);
    // Mean sea level is preset, so the chain below only switches to the ellipsoid or rejects an
    // unknown name.
    ElevationModelSetting setting{resolveAgainst(path, file), qvar::VerticalDatum::kMeanSeaLevel};
    if (strcasecmp(datum.c_str(), kEllipsoidDatum) == 0) {
        setting.datum = qvar::VerticalDatum::kEllipsoid;
    } else if (strcasecmp(datum.c_str(), kMeanSeaLevelDatum) != 0 && strcasecmp(datum.c_str(), "MSL") != 0) {
        throw std::invalid_argument(std::string("ERROR: ") + path + ": unknown vertical datum \"" + datum +
                                    "\" (EGM96 or ellipsoid)\n");
    }
    return setting;
}

// The Earth element: flat unless it says ellipsoid; another value is an error.
EarthModel readEarth(CPLXMLNode* configuration, const std::string& path) {
    // A null configuration, a missing Earth element and one without a model all end up flat; only
    // an unrecognised name throws.
    CPLXMLNode* element = isElement(configuration) ? CPLGetXMLNode(configuration, kEarthElement) : nullptr;
    if (!isElement(element)) {
        return EarthModel::kFlat;
    }
    const std::string model = CPLGetXMLValue(element, "model", kFlatEarth);
    if (strcasecmp(model.c_str(), kEllipsoidEarth) == 0) {
        return EarthModel::kEllipsoid;
    }
    if (strcasecmp(model.c_str(), kFlatEarth) == 0) {
        return EarthModel::kFlat;
    }
    throw std::invalid_argument(std::string("ERROR: ") + path + ": unknown Earth model \"" + model +
                                "\" (flat or ellipsoid)\n");
}

}  // namespace

std::optional<ElevationModelSetting> readElevationModelSetting(const std::string& path) {
    const XmlTreePtr document = parseSettingsFile(path);
    return readElevationModel(configurationOf(document.get()), path);
}

spatial::EarthModel readEarthModelSetting(const std::string& path) {
    const XmlTreePtr document = parseSettingsFile(path);
    // Converts the settings' own EarthModel into the separate spatial enum that callers use.
    return readEarth(configurationOf(document.get()), path) == EarthModel::kEllipsoid ? spatial::EarthModel::kEllipsoid
                                                                                       : spatial::EarthModel::kFlat;
}

spatial::EarthModel earthModelFor(const CameraSettings& settings, bool hasElevationModel) {
    return hasElevationModel || settings.earth == EarthModel::kEllipsoid ? spatial::EarthModel::kEllipsoid
                                                                        : spatial::EarthModel::kFlat;
}

spatial::EarthModel earthModelFor(const std::string& path, bool hasElevationModel) {
    // The file is read even when an elevation model already decides the answer, so an unreadable
    // file or unknown Earth model still throws.
    const spatial::EarthModel chosen = readEarthModelSetting(path);
    return hasElevationModel ? spatial::EarthModel::kEllipsoid : chosen;
}

std::shared_ptr<const qvar::TerrainModel> loadElevationModel(const std::string& path) {
    const std::optional<ElevationModelSetting> setting = readElevationModelSetting(path);
    if (!setting) {
        return nullptr;
    }
    return qvar::TerrainModel::load(setting->path, setting->datum);
}

std::shared_ptr<const qvar::TerrainModel> loadElevationModel(const CameraSettings& settings) {
    if (!settings.elevationModel) {
        return nullptr;
    }
    const qvar::VerticalDatum datum = settings.elevationModel->datum == HeightDatum::kEllipsoid
                                          ? qvar::VerticalDatum::kEllipsoid
                                          : qvar::VerticalDatum::kMeanSeaLevel;
    // The file name is used as it stands: readCameraSettings has already resolved it against the
    // settings folder, while settings built by hand must hold a name GDAL can open.
    return qvar::TerrainModel::load(settings.elevationModel->file, datum);
}

CameraSettings readCameraSettings(const std::string& path) {
    const XmlTreePtr document = parseSettingsFile(path);
    CPLXMLNode* configuration = configurationOf(document.get());
    CameraSettings settings;
    readCamera(configuration, settings);
    // An invalid Earth or elevation model throws out of the function, so a caller never receives
    // partly read settings.
    settings.earth = readEarth(configuration, path);
    if (const std::optional<ElevationModelSetting> model = readElevationModel(configuration, path)) {
        settings.elevationModel = CameraSettings::ElevationModel{
            model->path, model->datum == qvar::VerticalDatum::kEllipsoid ? HeightDatum::kEllipsoid
                                                                         : HeightDatum::kMeanSeaLevel};
    }
    return settings;
}

}  // namespace qvar
