/*
 * Parses a camera settings file into an XML tree, puts in a new elevation element, a new Earth
 * element or both, and writes the tree to a file under /vsimem. The constructor does all of this,
 * so path() names a finished copy as soon as the object exists, and the file it was given is only
 * read. The copy lasts until the destructor removes it, so the object must outlive every read of
 * that path.
 */
#include "overlay/engine/ElevationSettings.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include <cpl_conv.h>
#include <cpl_minixml.h>
#include <cpl_vsi.h>

#include "overlay/GdalErrorCapture.h"
#include "overlay/input/InputError.h"

namespace overlay {
namespace {

constexpr const char* kElement = "ElevationModel";
constexpr const char* kEarthElement = "Earth";

struct XmlTreeDestroyer {
    void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};

std::string absoluteName(const std::string& file) {
    // Only the prefix decides: a /vsi name passes through unchanged, while "dem/a.tif" with the
    // working directory /data becomes "/data/dem/a.tif".
    if (file.rfind("/vsi", 0) == 0) return file;
    return std::filesystem::absolute(file).string();
}

}  // namespace

ElevationSettings::ElevationSettings(const std::string& settings, const std::string& elevation,
                                     const std::string& datum, bool ellipsoidEarth) {
    static std::atomic<int> counter{0};
    // Process id and counter give each object a directory of its own: the second one in process 41
    // gets /vsimem/qvar_overlay_41_2, so copies can coexist.
    path_ = "/vsimem/qvar_overlay_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "/settings.xml";
    std::unique_ptr<CPLXMLNode, XmlTreeDestroyer> document;
    {
        GdalErrorCapture errors;
        document.reset(CPLParseXMLFile(settings.c_str()));
        // A captured error rejects the file even when the parser still returned a tree.
        if (errors.any() || !document) {
            throw InputError(settings, "cannot read the camera settings" +
                                           (errors.any() ? ": " + errors.firstMessage() : std::string()));
        }
    }
    // The leading "=" makes the search include the top-level nodes themselves, so the root is
    // found even after an XML declaration.
    CPLXMLNode* configuration = CPLGetXMLNode(document.get(), "=Configuration");
    if (configuration == nullptr) {
        throw InputError(settings, "no Configuration element");
    }
    if (!elevation.empty()) {
        if (CPLXMLNode* old = CPLGetXMLNode(configuration, kElement)) {
            // Removal only detaches the node; the document no longer frees it, hence the separate
            // destroy.
            CPLRemoveXMLChild(configuration, old);
            CPLDestroyXMLNode(old);
        }
        CPLXMLNode* element = CPLCreateXMLNode(nullptr, CXT_Element, kElement);
        CPLAddXMLAttributeAndValue(element, "file", absoluteName(elevation).c_str());
        CPLAddXMLAttributeAndValue(element, "datum", datum.c_str());
        // Before the option list: the library counts Options' children, not
        // Configuration's, so the place does not matter to it.
        CPLAddXMLChild(configuration, element);
    }
    if (ellipsoidEarth) {
        if (CPLXMLNode* old = CPLGetXMLNode(configuration, kEarthElement)) {
            CPLRemoveXMLChild(configuration, old);
            CPLDestroyXMLNode(old);
        }
        CPLXMLNode* earth = CPLCreateXMLNode(nullptr, CXT_Element, kEarthElement);
        CPLAddXMLAttributeAndValue(earth, "model", "ellipsoid");
        CPLAddXMLChild(configuration, earth);
    }
    if (!CPLSerializeXMLTreeToFile(document.get(), path_.c_str())) {
        throw InputError(settings, "cannot copy the camera settings");
    }
}

// CPLGetPath drops the file name, so the object's whole directory goes.
ElevationSettings::~ElevationSettings() { VSIRmdirRecursive(CPLGetPath(path_.c_str())); }

}  // namespace overlay
