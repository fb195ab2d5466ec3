/*
 * Reads telemetry from a CSV whose columns and units the caller names, and answers what the
 * telemetry was at a given video time. parseMappedTelemetryCsv takes the header row first, parsing
 * the mapping and finding each column's position, then turns each later row into degrees, metres
 * and seconds, applies the options, checks the result against the record and stores it. frameAt
 * relies on the rows standing in strictly increasing time, which the parser enforces, and
 * interpolates between two of them. Problems with the mapping or a row become InputError with the
 * line they were found on.
 */
#include "overlay/input/MappedTelemetryCsv.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "overlay/PrintableText.h"
#include "qv_ar_engine/EngineConstants.h"
#include "overlay/input/GimbalAttitude.h"
#include "overlay/input/InputError.h"
#include "overlay/input/TelemetryCsv.h"
#include "overlay/input/TelemetryLimits.h"

namespace overlay {
namespace {

constexpr double kMetresPerFoot = 0.3048;
constexpr const char* kTimeKey = "time";

enum class FieldKind { kAngle, kLength, kTime };

struct FieldKey {
    const char* key;
    std::size_t field;  // TelemetryField, or kTelemetryFieldCount for the time
    FieldKind kind;
    bool onCircle;      // interpolated on the circle, wrapped into (-180, 180]
};

// Latitude, pitch and field of view are angles but do not run round a circle, so they are
// interpolated in a straight line. The time has no slot in TelemetryValues and therefore carries
// kTelemetryFieldCount, one past the last field.
const std::array<FieldKey, kTelemetryFieldCount + 1> kKeys = {{
    {"lat", kLatitudeField, FieldKind::kAngle, false},
    {"lon", kLongitudeField, FieldKind::kAngle, true},
    {"alt", kAltitudeField, FieldKind::kLength, false},
    {"yaw", kYawField, FieldKind::kAngle, true},
    {"pitch", kPitchField, FieldKind::kAngle, false},
    {"roll", kRollField, FieldKind::kAngle, true},
    {"fov", kFieldOfViewField, FieldKind::kAngle, false},
    {"gimbal_yaw", kGimbalYawField, FieldKind::kAngle, true},
    {"gimbal_pitch", kGimbalPitchField, FieldKind::kAngle, false},
    {"gimbal_roll", kGimbalRollField, FieldKind::kAngle, true},
    {"ground", kGroundHeightField, FieldKind::kLength, false},
    {kTimeKey, kTelemetryFieldCount, FieldKind::kTime, false},
}};

// Dereferences the search result unchecked, so a new TelemetryField needs an entry in kKeys before
// its key is asked for; without one this would read the end iterator.
const FieldKey& keyOfField(std::size_t field) {
    return *std::find_if(kKeys.begin(), kKeys.end(), [field](const FieldKey& key) { return key.field == field; });
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A header name without the double quotes some programs put around it.
std::string unquoted(const std::string& name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
    return name;
}

std::string keyList() {
    std::string list;
    for (const FieldKey& key : kKeys) list += (list.empty() ? "" : ", ") + std::string(key.key);
    return list;
}

// Looks the unit up first and checks its fit second, so a misspelt unit and a misplaced one get
// different messages: "lat=A:feet" is unknown, "lat=A:ft" does not fit. Unit names are
// case-sensitive.
ColumnUnit unitOf(const FieldKey& key, const std::string& unitText) {
    static const std::map<std::string, ColumnUnit> kUnits = {{"deg", ColumnUnit::kDegrees},
                                                             {"rad", ColumnUnit::kRadians},
                                                             {"m", ColumnUnit::kMetres},
                                                             {"ft", ColumnUnit::kFeet},
                                                             {"s", ColumnUnit::kSeconds}};
    const std::string prefix = "field '" + std::string(key.key) + "': ";
    const auto unit = kUnits.find(unitText);
    if (unit == kUnits.end()) {
        throw ColumnMappingError(prefix + "unknown unit '" + excerpt(unitText) + "' (the units are deg, rad, m, ft, s)");
    }
    const bool fits = (key.kind == FieldKind::kAngle &&
                       (unit->second == ColumnUnit::kDegrees || unit->second == ColumnUnit::kRadians)) ||
                      (key.kind == FieldKind::kLength &&
                       (unit->second == ColumnUnit::kMetres || unit->second == ColumnUnit::kFeet)) ||
                      (key.kind == FieldKind::kTime && unit->second == ColumnUnit::kSeconds);
    if (!fits) {
        const char* units = key.kind == FieldKind::kAngle ? "deg or rad" : key.kind == FieldKind::kLength ? "m or ft" : "s";
        throw ColumnMappingError(prefix + "unit '" + unitText + "' does not fit this field (" + units + ")");
    }
    return unit->second;
}

// Angles come out in degrees and heights in metres: 10 ft gives 3.048. Degrees, metres and seconds
// fall to the default and pass unchanged.
double inToolUnit(double value, ColumnUnit unit) {
    switch (unit) {
        case ColumnUnit::kRadians: return value * qvar::kRadiansToDegrees;
        case ColumnUnit::kFeet: return value * kMetresPerFoot;
        default: return value;
    }
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    // The year is counted from 1 March, so that a leap day is the last day of its year and January
    // and February belong to the year before.
    year -= month <= 2;
    // Integer division truncates towards zero, so negative years are shifted by 399 first to round
    // down to their 400-year era.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March: March to July run 31, 30, 31, 30, 31 days, 153 in all, and the pattern
    // repeats. 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // A 400-year era has 146097 days, and 719468 moves the zero from 1 March of year 0 to
    // 1970-01-01. For that date the year is 1969, the era 4, the year of era 369 and the day of
    // era 135080, giving 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// Reads exactly count digits and checks the length first, so callers may probe past the end of the
// text. On false, value may hold a partial number.
bool digitsAt(const std::string& text, std::size_t position, std::size_t count, int& value) {
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t k = position; k < position + count; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
        value = value * 10 + (text[k] - '0');
    }
    return true;
}

// The difference is wrapped before it is scaled, so the path takes the shorter way round: from 170
// to -170 the step is 20, not -340, and at fraction 0.75 the sum 185 wraps to -175.
double interpolate(double a, double b, double fraction, bool onCircle) {
    if (!onCircle) return a + (b - a) * fraction;
    return wrapDegrees(a + wrapDegrees(b - a) * fraction);
}

}  // namespace

std::optional<double> parseIsoDateTime(const std::string& text) {
    int year, month, day, hour, minute, second;
    // digitsAt guards its own range, but the separators are indexed directly, so the length test
    // has to come before text[4]. The 19 characters are the date and the time down to whole
    // seconds, which are required.
    if (!digitsAt(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
        text[7] != '-' || !digitsAt(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        !digitsAt(text, 11, 2, hour) || text[13] != ':' || !digitsAt(text, 14, 2, minute) || text[16] != ':' ||
        !digitsAt(text, 17, 2, second)) {
        return std::nullopt;
    }
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Second 60 is let through for a leap second and counts the same as second 0 of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    std::size_t position = 19;
    double fraction = 0.0;
    if (position < text.size() && (text[position] == '.' || text[position] == ',')) {
        double scale = 0.1;
        std::size_t digits = position + 1;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            fraction += (text[digits] - '0') * scale;
            scale *= 0.1;
            ++digits;
        }
        if (digits == position + 1) return std::nullopt;
        position = digits;
    }
    long long offsetSeconds = 0;
    if (position < text.size()) {
        const char sign = text[position];
        int offsetHours = 0, offsetMinutes = 0;
        if ((sign == 'Z' || sign == 'z') && position + 1 == text.size()) {
            position = text.size();
        } else if ((sign == '+' || sign == '-') && digitsAt(text, position + 1, 2, offsetHours)) {
            // The colon is optional but the minutes are not, and they must end the text: +02:00
            // and +0200 pass, +02 does not.
            std::size_t minutesAt = position + 3;
            if (minutesAt < text.size() && text[minutesAt] == ':') ++minutesAt;
            if (!digitsAt(text, minutesAt, 2, offsetMinutes) || minutesAt + 2 != text.size() || offsetHours > 23 ||
                offsetMinutes > 59) {
                return std::nullopt;
            }
            // A clock ahead of UTC shows a later time, so the offset is subtracted below:
            // 14:22:31+02:00 counts as 12:22:31 UTC.
            offsetSeconds = (sign == '+' ? 1 : -1) * (offsetHours * 3600LL + offsetMinutes * 60LL);
            position = text.size();
        } else {
            return std::nullopt;
        }
    }
    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days * 86400LL + hour * 3600LL + minute * 60LL + second - offsetSeconds) + fraction;
}

ColumnMapping parseColumnMapping(const std::string& text) {
    ColumnMapping mapping;
    std::vector<bool> seen(kKeys.size(), false);
    std::string::size_type start = 0;
    // The bound is <= so that empty text, or the end after a trailing comma, still gives one last
    // empty entry, which ends the loop quietly. An empty entry followed by a comma throws.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = trim(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) {
            if (end == text.size()) break;
            throw ColumnMappingError("an empty entry in the column mapping '" + excerpt(text) + "'");
        }
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            throw ColumnMappingError("'" + excerpt(entry) + "' is not field=column (the fields are " + keyList() + ")");
        }
        const std::string keyText = trim(entry.substr(0, equals));
        std::string column = trim(entry.substr(equals + 1));
        const auto key = std::find_if(kKeys.begin(), kKeys.end(),
                                      [&](const FieldKey& candidate) { return keyText == candidate.key; });
        if (key == kKeys.end()) {
            throw ColumnMappingError("field '" + excerpt(keyText) + "': unknown (the fields are " + keyList() + ")");
        }
        const std::size_t keyIndex = static_cast<std::size_t>(key - kKeys.begin());
        if (seen[keyIndex]) throw ColumnMappingError("field '" + keyText + "': mapped twice");
        seen[keyIndex] = true;
        ColumnUnit unit = key->kind == FieldKind::kAngle    ? ColumnUnit::kDegrees
                          : key->kind == FieldKind::kLength ? ColumnUnit::kMetres
                                                            : ColumnUnit::kSeconds;
        // The last ':' starts the unit, so a column whose own name has a colon must be given its
        // unit: "alt=GPS:Alt:m" names "GPS:Alt", while "alt=GPS:Alt" fails on the unknown unit
        // "Alt".
        const auto colon = column.rfind(':');
        if (colon != std::string::npos) {
            unit = unitOf(*key, trim(column.substr(colon + 1)));
            column = trim(column.substr(0, colon));
        }
        if (column.empty()) throw ColumnMappingError("field '" + keyText + "': no column named");
        if (key->kind == FieldKind::kTime) {
            mapping.time = MappedColumn{column, unit};
        } else {
            mapping.fields[key->field] = MappedColumn{column, unit};
        }
        if (end == text.size()) break;
    }
    return mapping;
}

std::optional<TelemetryFrame> MappedTelemetry::frameAt(double seconds) const {
    const double time = seconds + timeOffset;
    // Written as negated comparisons so that a NaN time fails them and gives nothing. Passing them
    // also puts time at or after the first row, which keeps after - 1 valid below.
    if (rows.empty() || !(time >= rows.front().time) || !(time <= rows.back().time)) return std::nullopt;
    auto after = std::upper_bound(rows.begin(), rows.end(), time,
                                  [](double t, const MappedRow& row) { return t < row.time; });
    const MappedRow& earlier = *(after - 1);
    TelemetryValues values = earlier.values;
    // At exactly the last row's time there is no later row, and that row's values stand alone.
    // Otherwise the divisor is above zero, since the parser refuses rows whose time does not
    // increase.
    if (after != rows.end()) {
        const double fraction = (time - earlier.time) / (after->time - earlier.time);
        for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
            values[field] = interpolate(earlier.values[field], after->values[field], fraction,
                                        keyOfField(field).onCircle);
        }
    }
    const qvar::TelemetryRecord record = encodeTelemetry(values);
    return TelemetryFrame{record, decodeTelemetry(record), earlier.line};
}

MappedTelemetry parseMappedTelemetryCsv(const std::string& text, const std::string& fileName,
                                        const std::string& mappingText, const MappedTelemetryOptions& options) {
    MappedTelemetry result;
    result.timeOffset = options.timeOffset;
    ColumnMapping mapping;
    // Each field's position among the columns, kUnset where not mapped.
    constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::array<std::size_t, kTelemetryFieldCount> positions;
    positions.fill(kUnset);
    std::size_t timePosition = kUnset;
    std::size_t columnCount = 0;
    bool haveHeader = false;
    std::optional<bool> isoTimes;
    double firstIsoTime = 0.0;

    forEachCsvRow(text, [&](const std::vector<std::string>& fields, long lineNumber) {
        if (!haveHeader) {
            haveHeader = true;
            columnCount = fields.size();
            // Parsed here rather than before the rows are walked, so that a mapping error can
            // carry the header's line number.
            try {
                mapping = parseColumnMapping(mappingText);
            } catch (const ColumnMappingError& error) {
                throw InputError(fileName, lineNumber, std::string("column mapping: ") + error.what());
            }
            // Compares names exactly, including case, and takes the leftmost column when the
            // header repeats a name.
            auto find = [&](const char* key, const MappedColumn& column) {
                for (std::size_t k = 0; k < fields.size(); ++k) {
                    if (unquoted(fields[k]) == column.column) return k;
                }
                std::string names;
                for (const std::string& name : fields) names += (names.empty() ? "" : ", ") + unquoted(name);
                throw InputError(fileName, lineNumber,
                                 std::string("field '") + key + "': column '" + excerpt(column.column) +
                                     "' is missing (the header names " + excerpt(names, 200) + ")");
            };
            auto require = [&](const char* key, bool mapped, const char* unless) {
                if (!mapped) {
                    throw InputError(fileName, lineNumber,
                                     std::string("field '") + key + "': not in the column mapping" + unless);
                }
            };
            require(kTimeKey, mapping.time.has_value(), "");
            timePosition = find(kTimeKey, *mapping.time);
            for (const std::size_t field : {kLatitudeField, kLongitudeField, kAltitudeField, kGimbalPitchField}) {
                require(keyOfField(field).key, mapping.fields[field].has_value(), "");
            }
            require("fov", mapping.fields[kFieldOfViewField] || options.horizontalFieldOfView,
                    " (and no field of view given instead)");
            require("ground", mapping.fields[kGroundHeightField] || options.groundHeightAt,
                    " (and no elevation model given instead)");
            // A mapped column must exist even where an option will replace its values.
            for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
                if (mapping.fields[field]) positions[field] = find(keyOfField(field).key, *mapping.fields[field]);
            }
            return;
        }

        // The positions found in the header index straight into fields, so a row of another length
        // has to stop here.
        if (fields.size() != columnCount) {
            throw InputError(fileName, lineNumber,
                             std::to_string(fields.size()) + " fields, but the header names " +
                                 std::to_string(columnCount) + " columns");
        }
        auto fieldProblem = [&](const char* key, const std::string& problem) {
            return InputError(fileName, lineNumber, std::string("field '") + key + "': " + problem);
        };

        // The time: seconds as written, or ISO 8601 counted from the first row.
        const std::string& timeText = unquoted(fields[timePosition]);
        // The first data row settles the format for the whole file, with a plain number taking
        // precedence. Text that is neither leaves this false and fails below; a plain number in a
        // later row of an ISO file fails too.
        if (!isoTimes) isoTimes = !parseCsvNumber(timeText) && parseIsoDateTime(timeText);
        double time = 0.0;
        if (*isoTimes) {
            const auto stamp = parseIsoDateTime(timeText);
            if (!stamp) throw fieldProblem(kTimeKey, "'" + excerpt(timeText) + "' is not an ISO 8601 date-time");
            // The first row becomes time 0: after 14:22:31, a row at 14:22:31.5 is at 0.5. Plain
            // seconds keep their own zero, so timeOffset counts from a different point there.
            if (result.rows.empty()) firstIsoTime = *stamp;
            time = *stamp - firstIsoTime;
        } else {
            const auto seconds = parseCsvNumber(timeText);
            if (!seconds || !std::isfinite(*seconds)) {
                throw fieldProblem(kTimeKey, "'" + excerpt(timeText) + "' is neither seconds nor an ISO 8601 date-time");
            }
            time = *seconds;
        }
        // Equal times are refused as well, because frameAt searches the rows by time and divides
        // by the gap between neighbours.
        if (!result.rows.empty() && !(time > result.rows.back().time)) {
            throw fieldProblem(kTimeKey, "'" + excerpt(timeText) + "' is not after the previous row's time (line " +
                                             std::to_string(result.rows.back().line) + ")");
        }

        TelemetryValues values{};
        for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
            if (positions[field] == kUnset) continue;
            const std::string& valueText = unquoted(fields[positions[field]]);
            const auto value = parseCsvNumber(valueText);
            if (!value || !std::isfinite(*value)) {
                throw fieldProblem(keyOfField(field).key, "'" + excerpt(valueText) + "' is not a number");
            }
            values[field] = inToolUnit(*value, mapping.fields[field]->unit);
            // Headings logged as 0 to 360 are brought into the range around 0 here, 350 becoming
            // -10. The unit conversion comes first because the wrap works in degrees.
            if (keyOfField(field).onCircle) values[field] = wrapDegrees(values[field]);
        }
        // Replaces a mapped column's value too; that column's text must still have parsed as a
        // number above.
        if (options.horizontalFieldOfView) values[kFieldOfViewField] = *options.horizontalFieldOfView;
        // Runs after the loop because the model is asked with the converted latitude and
        // longitude. Where it has no height, a mapped ground column's value stays; without such a
        // column the row is refused.
        if (options.groundHeightAt) {
            const auto ground = options.groundHeightAt(values[kLatitudeField], values[kLongitudeField]);
            if (ground) {
                values[kGroundHeightField] = *ground;
            } else if (!mapping.fields[kGroundHeightField]) {
                throw fieldProblem("ground", "the elevation model has no height at this row's position");
            }
        }
        // Needs all six angles in degrees, and comes before the check below because the record
        // holds the gimbal relative to the platform. Unmapped angles take part as 0.
        if (options.absoluteGimbal) {
            const Attitude gimbal = gimbalRelativeToPlatform(
                {values[kYawField], values[kPitchField], values[kRollField]},
                {values[kGimbalYawField], values[kGimbalPitchField], values[kGimbalRollField]});
            values[kGimbalYawField] = gimbal.yaw;
            values[kGimbalPitchField] = gimbal.pitch;
            values[kGimbalRollField] = gimbal.roll;
        }
        // The record made here only tests whether the row can be held and worked with. The row
        // keeps its values from before encoding, and frameAt encodes after interpolating.
        try {
            const qvar::TelemetryRecord record = encodeTelemetry(values);
            if (const auto problem = telemetryLimitProblem(values, decodeTelemetry(record))) {
                throw InputError(fileName, lineNumber, *problem);
            }
        } catch (const TelemetryRangeError& error) {
            throw InputError(fileName, lineNumber, error.what());
        }
        result.rows.push_back(MappedRow{time, values, lineNumber});
    });
    // Without a header row the mapping text has not been parsed either, so this is reported even
    // when the mapping is wrong too.
    if (!haveHeader) throw InputError(fileName, "no header row naming the telemetry columns");
    if (result.rows.empty()) throw InputError(fileName, "no telemetry rows after the header");
    return result;
}

MappedTelemetry readMappedTelemetryCsv(const std::string& path, const std::string& mapping,
                                       const MappedTelemetryOptions& options) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path, "cannot open the telemetry file");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw InputError(path, "cannot read the telemetry file");
    return parseMappedTelemetryCsv(text, path, mapping, options);
}

}  // namespace overlay
