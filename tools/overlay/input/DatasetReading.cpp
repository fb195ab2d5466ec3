/*
 * Loads a vector dataset through the library and reports what it holds, with the geometry itself
 * on request. The two readDataset overloads differ in how they take the settings; both pass a
 * callable to readWith, which turns a rejected dataset or a feature without geometry into an
 * InputError for the path. The counts it gathers are what the summary line and the warnings are
 * made from.
 */
#include "overlay/input/DatasetReading.h"

#include <stdexcept>
#include <utility>

#include "overlay/input/InputError.h"
#include "overlay/PrintableText.h"
#include "qv_ar_engine/VectorDataset.h"

namespace overlay {
namespace {

// The library's message without its "ERROR ...: " frame and line end, for a
// one-line InputError.
std::string plainMessage(std::string text) {
    // Line ends go first, then the prefix up to the first ": ", so "ERROR 1: bad file" with a line
    // end becomes "bad file". Text that does not begin with ERROR keeps its colons.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const auto separator = text.find(": ");
    if (text.rfind("ERROR", 0) == 0 && separator != std::string::npos) {
        text.erase(0, separator + 2);
    }
    return text;
}

std::size_t vertexCount(const MarkerPolylines& polylines) {
    std::size_t count = 0;
    for (const auto& polyline : polylines) count += polyline.size();
    return count;
}

}  // namespace

namespace {

// The library reads the dataset: one code path for both engines (coordinate
// systems, curves, measures, elevation model).
template <typename Read>
DatasetContent readWith(const std::string& path, bool withMarkerLists, Read read) {
    qvar::DatasetVertices vertices;
    try {
        // Only std::invalid_argument becomes an InputError here; other exceptions pass through
        // unchanged.
        vertices = read();
    } catch (const std::invalid_argument& error) {
        throw InputError(path, "cannot load the dataset: " + plainMessage(error.what()));
    }
    // 0 means that no feature lacks geometry. A single one that does rejects the whole dataset.
    if (vertices.firstFeatureWithoutGeometry != 0) {
        throw InputError(path, "feature " + std::to_string(vertices.firstFeatureWithoutGeometry) + " of layer '" +
                                   excerpt(vertices.layerOfFeatureWithoutGeometry) +
                                   "' has no geometry; the library loads no dataset with such a feature");
    }
    DatasetContent content;
    // The counts must be taken before the lists are moved out below, or they would be read from
    // moved-from vectors.
    content.counts.features = vertices.features;
    content.counts.points = vertices.points.size();
    content.counts.lines = vertices.lineStrings.size();
    content.counts.rings = vertices.rings.size();
    // Point features are not included: lines of 3 and 5 vertices and a ring of 4 give 12, however
    // many points there are.
    content.counts.vertices = vertexCount(vertices.lineStrings) + vertexCount(vertices.rings);
    if (withMarkerLists) {
        content.lists.points = std::move(vertices.points);
        content.lists.linesA = std::move(vertices.lineStrings);
        content.lists.linesB = std::move(vertices.rings);
    }
    return content;
}

}  // namespace

DatasetContent readDataset(const std::string& path, bool withMarkerLists, double heightOffset,
                           const std::string& settings) {
    // Capturing by reference is enough, since readWith calls the lambda before it returns.
    return readWith(path, withMarkerLists, [&] {
        return settings.empty() ? qvar::readDatasetVertices(path, heightOffset)
                                : qvar::readDatasetVertices(path, heightOffset, settings);
    });
}

DatasetContent readDataset(const std::string& path, bool withMarkerLists, double heightOffset,
                           const qvar::CameraSettings* settings) {
    return readWith(path, withMarkerLists, [&] {
        // A null pointer means no settings, as the empty path does in the other overload.
        return settings == nullptr ? qvar::readDatasetVertices(path, heightOffset)
                                   : qvar::readDatasetVertices(path, heightOffset, *settings);
    });
}

std::string describeCounts(const DatasetCounts& counts) {
    const auto count = [](std::size_t n, const char* one, const char* many) {
        // Only 1 takes the singular, so a count of 0 reads "0 points".
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(counts.features, "feature", "features") + " loaded: " + count(counts.points, "point", "points") +
           ", " + count(counts.lines, "line", "lines") + ", " + count(counts.rings, "ring", "rings") + ", " +
           count(counts.vertices, "vertex", "vertices");
}

std::vector<std::string> datasetWarnings(const DatasetCounts& counts) {
    // This test has to come first: with no features the sum below is 0 as well, and the warning
    // would speak of "0 features" lacking a usable geometry.
    if (counts.features == 0) return {"0 features loaded: the dataset holds nothing to draw"};
    if (counts.points + counts.lines + counts.rings == 0) {
        return {"none of the dataset's " + std::to_string(counts.features) +
                " features has a point, line or polygon geometry that the library loads"};
    }
    return {};
}

}  // namespace overlay
