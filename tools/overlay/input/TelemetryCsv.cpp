/*
 * Turns telemetry CSV text into frames, and writes the header and rows of the same format. Parsing
 * runs through forEachCsvRow: the first row it delivers decides which column feeds which field, so
 * the header has to come before the data. Later rows are turned into numbers, encoded into a
 * record and decoded again, so a frame carries the rounded values the library will work with. A
 * problem is thrown as InputError and ends the parse, so a caller gets the complete list of frames
 * or none.
 */
#include "overlay/input/TelemetryCsv.h"

#include <array>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "overlay/input/InputError.h"
#include "overlay/PrintableText.h"
#include "overlay/input/TelemetryLimits.h"

namespace overlay {
namespace {

constexpr char kSeparator = ',';
constexpr char kCommentMark = '#';
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// Decimals that keep a value on the same record step when it is parsed back.
constexpr std::array<int, kTelemetryFieldCount> kRowDecimals = {4, 4, 4, 7, 7, 2, 4, 4, 4, 4, 0};

// Strips spaces and tabs only, so a carriage return has to be removed beforehand. For two spaces,
// "12.5" and a tab, first is 2 and last is 5, which leaves four characters.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Empty fields are kept, so the count is the number of commas plus one: "1,,2" gives three fields
// and "1,2," ends with an empty one. Quotes have no special meaning, so a field cannot contain a
// comma.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (true) {
        const auto end = line.find(kSeparator, start);
        fields.push_back(trim(line.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

// from_chars ignores the locale, so the decimal mark is a point on every machine. It also reads
// "inf" and "nan"; those pass here and are turned down by the finite check in encodeTelemetry.
std::optional<double> parseNumber(const std::string& field) {
    const char* first = field.data();
    const char* last = field.data() + field.size();
    if (first != last && *first == '+') ++first;  // from_chars takes no explicit plus sign
    if (first == last) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars stops at the first character it cannot use, so "12.5m" succeeds with end on the
    // "m". Comparing end with last is what rejects such a field.
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

std::string columnList() {
    std::string list;
    for (const auto& layout : telemetryLayout()) {
        if (!list.empty()) list += ", ";
        list += layout.column;
    }
    return list;
}

// The position of each record field among the CSV's columns.
std::array<std::size_t, kTelemetryFieldCount> readHeader(const std::vector<std::string>& names,
                                                          const std::string& fileName, long line) {
    // The largest size_t, which no column index reaches; 0 would not do, as it is a real position.
    constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::array<std::size_t, kTelemetryFieldCount> positions;
    positions.fill(kUnset);
    for (std::size_t column = 0; column < names.size(); ++column) {
        std::size_t field = 0;
        while (field < kTelemetryFieldCount && names[column] != telemetryLayout()[field].column) ++field;
        if (field == kTelemetryFieldCount) {
            throw InputError(fileName, line,
                             "unknown column '" + excerpt(names[column]) + "' (the header names these columns: " +
                                 columnList() + ")");
        }
        if (positions[field] != kUnset) {
            throw InputError(fileName, line, "column '" + excerpt(names[column]) + "' appears twice");
        }
        positions[field] = column;
    }
    // The names are known and distinct by now, so a gap is an absent column, and no gap means
    // exactly one column per field. A header starting "pitch_deg,yaw_deg" gives positions[0] = 1
    // and positions[1] = 0.
    for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
        if (positions[field] == kUnset) {
            throw InputError(fileName, line,
                             std::string("column '") + telemetryLayout()[field].column + "' is missing");
        }
    }
    return positions;
}

}  // namespace

std::vector<TelemetryFrame> parseTelemetryCsv(const std::string& text, const std::string& fileName,
                                              bool checkLimits) {
    std::vector<TelemetryFrame> frames;
    std::optional<std::array<std::size_t, kTelemetryFieldCount>> positions;
    std::size_t columnCount = 0;

    forEachCsvRow(text, [&](const std::vector<std::string>& fields, long lineNumber) {
        if (!positions) {
            positions = readHeader(fields, fileName, lineNumber);
            columnCount = fields.size();
            return;
        }
        // This also keeps the lookup below in bounds, since the stored positions are all less than
        // columnCount.
        if (fields.size() != columnCount) {
            throw InputError(fileName, lineNumber,
                             std::to_string(fields.size()) + " fields, but the header names " +
                                 std::to_string(columnCount) + " columns");
        }
        TelemetryValues values{};
        for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
            const std::string& textValue = fields[(*positions)[field]];
            const std::optional<double> value = parseNumber(textValue);
            if (!value) {
                throw InputError(fileName, lineNumber,
                                 std::string(telemetryLayout()[field].column) + ": '" + excerpt(textValue) +
                                     "' is not a number");
            }
            values[field] = *value;
        }
        // encodeTelemetry knows neither file nor line, so its range error is rethrown with both.
        // It applies even with checkLimits off, which skips only the narrower limits.
        try {
            const qvar::TelemetryRecord record = encodeTelemetry(values);
            // An altitude of 123.456 m is stored as 12346 steps and comes back as 123.46. The
            // limits are judged on this value, and the frame keeps it instead of the one in the
            // text.
            const TelemetryValues recorded = decodeTelemetry(record);
            if (checkLimits) {
                if (const auto problem = telemetryLimitProblem(values, recorded)) {
                    throw InputError(fileName, lineNumber, *problem);
                }
            }
            frames.push_back(TelemetryFrame{record, recorded, lineNumber});
        } catch (const TelemetryRangeError& error) {
            throw InputError(fileName, lineNumber, error.what());
        }
    });
    if (!positions) throw InputError(fileName, "no header row naming the telemetry columns");
    if (frames.empty()) throw InputError(fileName, "no telemetry rows after the header");
    return frames;
}

std::vector<TelemetryFrame> readTelemetryCsv(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path, "cannot open the telemetry file");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw InputError(path, "cannot read the telemetry file");
    return parseTelemetryCsv(text, path);
}

std::vector<std::string> splitCsvFields(const std::string& line) { return splitFields(line); }

void forEachCsvRow(const std::string& text, const std::function<void(const std::vector<std::string>&, long)>& row) {
    // compare clamps its length to the text, so a text shorter than three characters simply does
    // not match.
    std::string::size_type start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    long lineNumber = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string content = trim(line);
        // The mark is looked for after trimming, so an indented '#' starts a comment too. Further
        // along a row it is ordinary data.
        if (content.empty() || content.front() == kCommentMark) continue;
        row(splitFields(line), lineNumber);
    }
}

std::optional<double> parseCsvNumber(const std::string& field) { return parseNumber(field); }

std::string telemetryCsvHeader() {
    std::string header;
    for (const auto& layout : telemetryLayout()) {
        if (!header.empty()) header += kSeparator;
        header += layout.column;
    }
    return header;
}

// An angle step of 1e-4 radians is about 0.0057 degrees. Rounding to four decimals moves an angle
// by at most 0.00005 degrees, under a hundredth of a step, so a decoded value lands on its own
// step again when parsed.
std::string telemetryCsvRow(const TelemetryValues& values) {
    std::string row;
    for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
        if (field > 0) row += kSeparator;
        char buffer[64];
        // Adding 0.0 writes a negative zero as 0.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, values[field] + 0.0, std::chars_format::fixed,
                                          kRowDecimals[field]);
        // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
        row.append(buffer, result.ptr);
    }
    return row;
}

}  // namespace overlay
