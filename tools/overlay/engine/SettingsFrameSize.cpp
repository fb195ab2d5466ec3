/*
 * Reads a camera settings XML file with GDAL's parser and returns the frame size in pixels of the
 * option block it selects. The checks run from the outside in: parsing, Configuration, Options,
 * the selected block, its pixel size, the limits, then the sensor size of that same block. The
 * first one to fail throws an InputError for the path, so a returned size is positive, within the
 * limits and accompanied by a positive sensor size.
 */
#include "overlay/engine/SettingsFrameSize.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <cpl_conv.h>
#include <cpl_minixml.h>

#include "overlay/GdalErrorCapture.h"
#include "overlay/input/InputError.h"
#include "overlay/PrintableText.h"

namespace overlay {
namespace {

// Frames the tool draws on are held in memory three bytes a pixel, a few at a
// time; 16384 pixels a side and 64 megapixels leave room for every camera
// the library is meant for (8K video is 33 megapixels).
constexpr int kLargestFrameSide = 16384;
// 2^26 is 67108864: a frame of 16384 x 4096 just passes, while 16384 x 16384 keeps to the side
// limit but has four times too many pixels.
constexpr long long kLargestFramePixels = 1LL << 26;

// Frees the whole tree on every way out of the reader, the throws included.
struct XmlTreeDeleter {
    void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};
using XmlTree = std::unique_ptr<CPLXMLNode, XmlTreeDeleter>;

// GDAL's parser keeps an attribute as a child node whose own child holds the text. A missing or
// empty si gives 0, the first block, and so does text that does not start with a number.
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
        // A captured error rejects the file even when the parser returned a tree. The tree is
        // declared outside this block because it has to outlive the capture.
        if (errors.any()) throw InputError(path, "cannot read the camera settings: " + errors.firstMessage());
    }
    if (!tree) throw InputError(path, "cannot read the camera settings");

    const std::string noSize = "the camera settings give no frame size (pixelSize Width and Height)";
    // The leading '=' makes GDAL search the root node and its siblings, so an XML declaration
    // ahead of Configuration does not hide it.
    CPLXMLNode* configuration = CPLGetXMLNode(tree.get(), "=Configuration");
    if (configuration == nullptr || configuration->eType != CXT_Element) {
        throw InputError(path, "no Configuration element in the camera settings");
    }
    CPLXMLNode* options = CPLGetXMLNode(configuration, "Options");
    if (options == nullptr || options->eType != CXT_Element) throw InputError(path, noSize);
    const int index = selectedIndex(configuration);
    CPLXMLNode* block = options->psChild;
    // Index 0 stays on the first child and 2 reaches the third; running past the end leaves null.
    // A negative index skips the loop and is refused on the next line.
    for (int i = 0; block != nullptr && i < index; ++i) block = block->psNext;
    if (block == nullptr || index < 0) throw InputError(path, noSize);
    CPLXMLNode* pixelSize = CPLGetXMLNode(block, "pixelSize");
    if (pixelSize == nullptr) throw InputError(path, noSize);
    const cv::Size size(std::atoi(CPLGetXMLValue(pixelSize, "Width", "0")),
                        std::atoi(CPLGetXMLValue(pixelSize, "Height", "0")));
    if (size.width <= 0 || size.height <= 0) throw InputError(path, noSize);
    if (size.width > kLargestFrameSide || size.height > kLargestFrameSide ||
        static_cast<long long>(size.width) * size.height > kLargestFramePixels) {
        throw InputError(path, "the frame size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                                   " pixels (pixelSize) is beyond the tool's limit of " +
                                   std::to_string(kLargestFrameSide) + " pixels a side and " +
                                   std::to_string(kLargestFramePixels) + " pixels a frame");
    }

    // Without a sensor size the library's camera has no focal length, and
    // every frame comes back empty.
    CPLXMLNode* sensorSize = CPLGetXMLNode(block, "frameSize");
    if (sensorSize == nullptr) {
        throw InputError(path, "the camera settings give no sensor size (frameSize Width and Height, millimetres)");
    }
    for (const char* side : {"Width", "Height"}) {
        const char* text = CPLGetXMLValue(sensorSize, side, nullptr);
        if (text == nullptr) {
            throw InputError(path, std::string("the camera settings give no sensor ") +
                                       (side[0] == 'W' ? "width" : "height") + " (frameSize " + side +
                                       ", millimetres)");
        }
        // CPLAtofM accepts a point or a comma as the decimal separator, whatever the locale. Text
        // that is no number gives 0 and is refused below.
        const double millimetres = CPLAtofM(text);
        if (!(std::isfinite(millimetres) && millimetres > 0.0)) {
            throw InputError(path, std::string("frameSize ") + side + " is '" + excerpt(text) +
                                       "'; the sensor's size must be more than 0 millimetres");
        }
    }
    return size;
}

}  // namespace overlay
