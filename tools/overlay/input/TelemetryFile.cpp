/*
 * Loads telemetry from a path, choosing between CSV text and packed binary records. readTelemetry
 * settles the format first, then hands a CSV to readTelemetryCsv or reads the bytes and passes
 * them to parseTelemetryRecords. Both routes give the same frame type and apply the same value
 * limits, so callers need not know which format was read.
 */
#include "overlay/input/TelemetryFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "overlay/input/InputError.h"
#include "overlay/input/TelemetryCsv.h"
#include "overlay/input/TelemetryLimits.h"

namespace overlay {
namespace {

constexpr std::size_t kRecordSize = sizeof(qvar::TelemetryRecord);

// Only the last extension counts: "flight.CSV" matches and "flight.csv.bin" does not. A file named
// just ".csv" has no extension for std::filesystem and is taken as binary.
bool endsWithCsv(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    std::string lower(extension.size(), '\0');
    std::transform(extension.begin(), extension.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == ".csv";
}

}  // namespace

std::vector<TelemetryFrame> parseTelemetryRecords(const std::string& bytes, const std::string& fileName) {
    if (bytes.empty()) throw InputError(fileName, "the telemetry file is empty");
    // A whole number of records is what keeps each memcpy below inside the buffer: 92 bytes make
    // two records, while 100 are refused.
    if (bytes.size() % kRecordSize != 0) {
        throw InputError(fileName, std::to_string(bytes.size()) + " bytes are not a whole number of " +
                                       std::to_string(kRecordSize) + "-byte telemetry records");
    }
    std::vector<TelemetryFrame> frames;
    frames.reserve(bytes.size() / kRecordSize);
    for (std::size_t offset = 0; offset < bytes.size(); offset += kRecordSize) {
        TelemetryFrame frame;
        // Copied because the string's bytes need not be aligned for the record type. The file must
        // therefore match the record's layout in memory.
        std::memcpy(&frame.record, bytes.data() + offset, kRecordSize);
        frame.values = decodeTelemetry(frame.record);
        frame.line = static_cast<long>(offset / kRecordSize) + 1;
        if (const auto problem = telemetryLimitProblem(frame.values)) {
            throw InputError(fileName, "record " + std::to_string(frame.line) + ": " + *problem);
        }
        frames.push_back(frame);
    }
    return frames;
}

std::vector<TelemetryFrame> readTelemetry(const std::string& path, TelemetryFormat format) {
    std::error_code error;
    // The error_code overload does not throw; a missing path gives false here and is reported when
    // opening fails.
    if (std::filesystem::is_directory(path, error)) throw InputError(path, "is a folder, not a telemetry file");
    if (format == TelemetryFormat::kAuto) format = endsWithCsv(path) ? TelemetryFormat::kCsv : TelemetryFormat::kBinary;
    if (format == TelemetryFormat::kCsv) return readTelemetryCsv(path);
    // Subtitle telemetry pairs with frames by time and so needs a video.
    if (format == TelemetryFormat::kSubtitles) throw InputError(path, "subtitle telemetry goes with --video");

    // Binary mode matters on Windows, where text mode would alter bytes that look like line ends
    // and shift the records after them.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path, "cannot open the telemetry file");
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw InputError(path, "cannot read the telemetry file");
    return parseTelemetryRecords(bytes, path);
}

}  // namespace overlay
