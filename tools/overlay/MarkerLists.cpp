#include "overlay/MarkerLists.h"

#include <stdexcept>
#include <utility>

#include "overlay/InputError.h"
#include "qv_ar_engine/VectorDataset.h"

namespace overlay {
namespace {

// The library's message without its "ERROR ...: " frame and line end, for a
// one-line InputError.
std::string plainMessage(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const auto separator = text.find(": ");
    if (text.rfind("ERROR", 0) == 0 && separator != std::string::npos) {
        text.erase(0, separator + 2);
    }
    return text;
}

}  // namespace

MarkerLists readMarkerLists(const std::string& path, double heightOffset, const std::string& settings) {
    // The library reads the dataset exactly as the 2D AR engine does
    // (coordinate systems, curves, measures), so both modes draw one picture.
    qvar::DatasetVertices vertices;
    try {
        vertices = settings.empty() ? qvar::readDatasetVertices(path, heightOffset)
                                    : qvar::readDatasetVertices(path, heightOffset, settings);
    } catch (const std::invalid_argument& error) {
        throw InputError(path, "cannot read the vector dataset: " + plainMessage(error.what()));
    }
    MarkerLists lists;
    lists.points = std::move(vertices.points);
    lists.linesA = std::move(vertices.lineStrings);
    lists.linesB = std::move(vertices.rings);
    return lists;
}

}  // namespace overlay
