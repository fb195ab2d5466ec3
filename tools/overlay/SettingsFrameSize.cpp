/*
 * Finds a camera's frame size by parsing the settings file into GDAL's XML tree and walking from
 * Configuration to the selected child of Options and its pixelSize. A step that finds nothing ends
 * in an InputError naming the file, so a returned size is positive in both directions.
 */
#include "overlay/SettingsFrameSize.h"

#include <cstdlib>
#include <memory>

#include <cpl_minixml.h>

#include "overlay/GdalErrorCapture.h"
#include "overlay/InputError.h"

namespace overlay {
namespace {

struct XmlTreeDeleter {
    void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};
using XmlTree = std::unique_ptr<CPLXMLNode, XmlTreeDeleter>;

// The tree keeps an attribute as a child node whose own child is the text. A missing or
// non-numeric si gives 0, the first block; a negative one is returned as it is and refused by the
// caller.
int selectedIndex(const CPLXMLNode* configuration) {
    for (const CPLXMLNode* child = configuration->psChild; child != nullptr; child = child->psNext) {
        if (child->eType == CXT_Attribute && std::string(child->pszValue) == "si") {
            const CPLXMLNode* text = child->psChild;
            if (text != nullptr && text->eType == CXT_Text && text->pszValue != nullptr) return std::atoi(text->pszValue);
            return 0;
        }
    }
    return 0;
}

}  // namespace

cv::Size readSettingsFrameSize(const std::string& path) {
    XmlTree tree;
    {
        GdalErrorCapture errors;
        tree.reset(CPLParseXMLFile(path.c_str()));
        // Checked even when a tree came back, so a file that parses with a reported error is
        // refused too.
        if (errors.any()) throw InputError(path, "cannot read the camera settings: " + errors.firstMessage());
    }
    if (!tree) throw InputError(path, "cannot read the camera settings");

    const std::string noSize = "the camera settings give no frame size (pixelSize Width and Height)";
    // The leading "=" makes the search include the root and its siblings, which matters when an
    // XML declaration is the first node.
    CPLXMLNode* configuration = CPLGetXMLNode(tree.get(), "=Configuration");
    if (configuration == nullptr || configuration->eType != CXT_Element) {
        throw InputError(path, "no Configuration element in the camera settings");
    }
    CPLXMLNode* options = CPLGetXMLNode(configuration, "Options");
    if (options == nullptr || options->eType != CXT_Element) throw InputError(path, noSize);
    const int index = selectedIndex(configuration);
    CPLXMLNode* block = options->psChild;
    for (int i = 0; block != nullptr && i < index; ++i) block = block->psNext;
    // A negative index skips the loop above and leaves the first block selected, so it needs its
    // own test. An index past the last child leaves block null.
    if (block == nullptr || index < 0) throw InputError(path, noSize);
    CPLXMLNode* pixelSize = CPLGetXMLNode(block, "pixelSize");
    if (pixelSize == nullptr) throw InputError(path, noSize);
    const cv::Size size(std::atoi(CPLGetXMLValue(pixelSize, "Width", "0")),
                        std::atoi(CPLGetXMLValue(pixelSize, "Height", "0")));
    if (size.width <= 0 || size.height <= 0) throw InputError(path, noSize);
    return size;
}

}  // namespace overlay
