// Writes, as JSON on standard output, what the overlay tool hands the library
// besides what its results file tells: each frame's telemetry record as the
// tool reads it from a CSV, and the marker lists it builds from a dataset.
// The Python tests build the same inputs through the module and compare.
//
//   qvar_python_overlay_reference DATASET TELEMETRY_CSV HEIGHT_OFFSET

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "overlay/engine/MarkerLists.h"
#include "overlay/input/TelemetryCsv.h"

namespace {

void writeNumber(double value) {
    if (std::isnan(value)) {
        std::printf("NaN");
    } else {
        std::printf("%.17g", value);
    }
}

void writeVertex(const qvar::Vertex3& vertex) {
    std::printf("[");
    writeNumber(vertex.x);
    std::printf(",");
    writeNumber(vertex.y);
    std::printf(",");
    writeNumber(vertex.z);
    std::printf("]");
}

void writeVertices(const std::vector<qvar::Vertex3>& vertices) {
    std::printf("[");
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        std::printf("%s", i > 0 ? "," : "");
        writeVertex(vertices[i]);
    }
    std::printf("]");
}

void writeVertexLines(const std::vector<std::vector<qvar::Vertex3>>& lines) {
    std::printf("[");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::printf("%s", i > 0 ? "," : "");
        writeVertices(lines[i]);
    }
    std::printf("]");
}

void writeRecord(const qvar::TelemetryRecord& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    std::printf("\"");
    for (std::size_t i = 0; i < sizeof record; ++i) {
        std::printf("%02x", bytes[i]);
    }
    std::printf("\"");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATASET TELEMETRY_CSV HEIGHT_OFFSET\n", argv[0]);
        return 2;
    }
    std::cout.rdbuf(std::cerr.rdbuf());
    try {
        const std::vector<overlay::TelemetryFrame> frames = overlay::readTelemetryCsv(argv[2]);
        const overlay::MarkerLists lists = overlay::readMarkerLists(argv[1], std::stod(argv[3]));
        std::printf("{\"records\":[");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::printf("%s", i > 0 ? "," : "");
            writeRecord(frames[i].record);
        }
        std::printf("],\n\"markerLists\":{\"points\":");
        writeVertices(lists.points);
        std::printf(",\"linesA\":");
        writeVertexLines(lists.linesA);
        std::printf(",\"linesB\":");
        writeVertexLines(lists.linesB);
        std::printf("}}\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
