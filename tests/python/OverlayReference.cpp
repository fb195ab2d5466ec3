// Runs a flight through the overlay tool's own engine drivers (the 2D AR
// engine's and the marker engine's, as qvar_overlay runs them) and writes, as
// JSON on standard output, everything the Python tests compare the module
// with: each frame's telemetry record, the tool's marker lists, and per frame
// the pixels and ground positions both engines gave.
//
//   qvar_python_overlay_reference DATASET SETTINGS TELEMETRY_CSV ZONE_A ZONE_B HEIGHT_OFFSET
//
// The library's own diagnostic lines go to standard error.

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "overlay/ArOverlaySource.h"
#include "overlay/MarkerLists.h"
#include "overlay/MarkerOverlaySource.h"
#include "overlay/SettingsFrameSize.h"
#include "overlay/TelemetryCsv.h"

namespace {

void writeNumber(double value) {
    if (std::isnan(value)) {
        std::printf("NaN");
    } else {
        std::printf("%.17g", value);
    }
}

void writePixels(const std::vector<cv::Point>& pixels) {
    std::printf("[");
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::printf("%s[%d,%d]", i > 0 ? "," : "", pixels[i].x, pixels[i].y);
    }
    std::printf("]");
}

void writePolylines(const std::vector<std::vector<cv::Point>>& lines) {
    std::printf("[");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::printf("%s", i > 0 ? "," : "");
        writePixels(lines[i]);
    }
    std::printf("]");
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
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s DATASET SETTINGS TELEMETRY_CSV ZONE_A ZONE_B HEIGHT_OFFSET\n", argv[0]);
        return 2;
    }
    std::cout.rdbuf(std::cerr.rdbuf());
    try {
        const std::string dataset = argv[1];
        const std::string settings = argv[2];
        const std::vector<overlay::TelemetryFrame> frames = overlay::readTelemetryCsv(argv[3]);
        const double heightOffset = std::stod(argv[6]);
        const cv::Size size = overlay::readSettingsFrameSize(settings);
        cv::Mat image(size, CV_8UC3, cv::Scalar::all(0));

        overlay::ArOverlaySource ar(dataset, settings, std::stoi(argv[4]), std::stoi(argv[5]), {});
        overlay::MarkerOverlaySource marker(dataset, settings, heightOffset);
        const overlay::MarkerLists lists = overlay::readMarkerLists(dataset, heightOffset);

        std::printf("{\"width\":%d,\"height\":%d,\"records\":[", size.width, size.height);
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
        std::printf("},\n\"frames\":[");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const overlay::FrameOverlay arOverlay = ar.compute(image, frames[i].record);
            const overlay::FrameOverlay markerOverlay = marker.compute(image, frames[i].record);
            std::printf("%s\n{\"refused\":%s,\"points\":", i > 0 ? "," : "", arOverlay.refused ? "true" : "false");
            writePixels(arOverlay.points);
            std::printf(",\"lines\":");
            writePolylines(arOverlay.lines);
            std::printf(",\"zonesA\":");
            writePolylines(arOverlay.zonesA);
            std::printf(",\"zonesB\":");
            writePolylines(arOverlay.zonesB);
            std::printf(",\"centre\":");
            writeVertex(arOverlay.centre);
            std::printf(",\"markerPoints\":");
            writePixels(markerOverlay.points);
            std::printf(",\"markerLinesA\":");
            writePolylines(markerOverlay.lines);
            std::printf(",\"markerLinesB\":");
            writePolylines(markerOverlay.linesB);
            std::printf(",\"markerCentre\":");
            writeVertex(markerOverlay.centre);
            std::printf("}");
        }
        std::printf("]}\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
