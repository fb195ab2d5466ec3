/*
 * Turns a drone's subtitle text into a time-sorted list of blocks, with an encoded telemetry
 * record on those whose fields suffice. The text is split into lines and then into blocks, and
 * parseBlock strips tags and dates and gathers the numeric fields into a ParsedBlock. A second
 * pass, run once parsing is over, works out ground height, attitude and field of view and encodes
 * the record. The helpers report trouble by throwing BlockProblem, which the parser turns into a
 * counted skip or, in strict mode, an InputError. frameAt searches the finished list and relies on
 * its order.
 */
#include "overlay/input/SubtitleTelemetry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "overlay/PrintableText.h"
#include "qv_ar_engine/EngineConstants.h"
#include "overlay/input/GimbalAttitude.h"
#include "overlay/input/InputError.h"
#include "overlay/input/TelemetryLimits.h"

namespace overlay {
namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
// parseBlock steps over this by its length of three characters, so the two must change together.
constexpr const char* kTimeArrow = "-->";
// The diagonal (millimetres) of the 36 x 24 mm frame that a 35 mm equivalent
// focal length refers to.
constexpr double kFullFrameDiagonal = 43.27;
// A digital zoom written at or above this value is in ten-thousandths
// (10000 for no zoom).
constexpr double kZoomTenThousandthsThreshold = 100.0;
constexpr double kZoomTenThousandths = 1e-4;
// Block times are written to the millisecond.
constexpr double kTimeTolerance = 0.0005;

// A block that cannot be read: the field at fault and what is wrong.
struct BlockProblem {
    // Messages are built as "field 'X' " followed by the problem, so the problem is worded as the
    // rest of that sentence, such as "is cut short".
    std::string field;
    std::string problem;
};

// What one block says, before any record is made. It is kept apart from SubtitleBlock because a
// block's ground height may come from another block, so the whole text has to be parsed first.
struct ParsedBlock {
    long number = 0;
    long line = 0;
    double start = 0.0;
    double end = 0.0;
    std::optional<long> frameCount;
    std::string dateTime;
    // The numeric fields the record is made from, by their name in the text
    // (the older form's GPS triple under latitude, longitude and abs_alt, its
    // BAROMETER under rel_alt), each with its text as written.
    std::map<std::string, std::pair<double, std::string>> fields;
};

// Strips spaces and tabs only; a carriage return would stay, which is why the line splitter
// removes it beforehand.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The whole text must be one finite number: "33ms" and "inf" both give nothing. from_chars ignores
// the locale, so the decimal sign is a point everywhere, but it refuses a leading '+', which is
// therefore stepped over first.
std::optional<double> parseNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    if (first == last) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Accepts a whole decimal integer that fits a long, with '-' allowed but no '+', blanks or
// trailing characters. An overflowing number gives nothing rather than a clipped value.
std::optional<long> parseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "HH:MM:SS,mmm" (hours of any length, ',' or '.' before the fraction) in
// seconds.
std::optional<double> parseTimestamp(const std::string& text) {
    const std::string stamp = trim(text);
    const auto firstColon = stamp.find(':');
    // When the first colon is missing, npos is passed on, so one test below covers both a missing
    // first and a missing second colon.
    const auto secondColon = firstColon == std::string::npos ? firstColon : stamp.find(':', firstColon + 1);
    if (secondColon == std::string::npos) return std::nullopt;
    const auto hours = parseInteger(stamp.substr(0, firstColon));
    const auto minutes = parseInteger(stamp.substr(firstColon + 1, secondColon - firstColon - 1));
    std::string secondsText = stamp.substr(secondColon + 1);
    std::replace(secondsText.begin(), secondsText.end(), ',', '.');
    // Requiring a digit at the front of the seconds keeps out a sign, which parseNumber would
    // accept. Minutes stop at 59 and seconds below 60, while hours have no upper limit.
    if (!hours || !minutes || *hours < 0 || *minutes < 0 || *minutes > 59 || secondsText.empty() ||
        !std::isdigit(static_cast<unsigned char>(secondsText.front()))) {
        return std::nullopt;
    }
    const auto seconds = parseNumber(secondsText);
    if (!seconds || *seconds >= 60.0) return std::nullopt;
    // For example "01:02:03,500" gives 3600 + 120 + 3.5 = 3723.5.
    return static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 + *seconds;
}

bool isTimeRange(const std::string& line) { return line.find(kTimeArrow) != std::string::npos; }

// Digits only, so a text line such as "-3" or "12 m" is not taken for the start of a new block.
bool isCounter(const std::string& line) {
    const std::string text = trim(line);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first date and time in a line, "YYYY-MM-DD HH:MM:SS[.fff]" (or with
// '.' or '/' in the date), as [begin, end) positions.
std::optional<std::pair<std::size_t, std::size_t>> findDateTime(const std::string& line) {
    // A small template: 'd' stands for a digit, '-' for one of the three date separators, and
    // other characters for themselves.
    static const std::string kPattern = "dddd-dd-dd dd:dd:dd";
    for (std::size_t begin = 0; begin + kPattern.size() <= line.size(); ++begin) {
        bool matches = true;
        for (std::size_t k = 0; k < kPattern.size() && matches; ++k) {
            const char c = line[begin + k];
            switch (kPattern[k]) {
                case 'd': matches = c >= '0' && c <= '9'; break;
                case '-': matches = c == '-' || c == '.' || c == '/'; break;
                default: matches = c == kPattern[k]; break;
            }
        }
        // A digit just before the match means the year is the tail of a longer number, so the
        // search moves on by one character.
        if (!matches || (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1])))) continue;
        std::size_t end = begin + kPattern.size();
        if (end < line.size() && (line[end] == '.' || line[end] == ',')) {
            // The fraction is included only if at least one digit follows the separator.
            // "2024-05-06 14:22:31.123" ends at position 23, while "2024-05-06 14:22:31, next"
            // ends at 19, before the comma.
            std::size_t digits = end + 1;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
            if (digits > end + 1) end = digits;
        }
        return std::make_pair(begin, end);
    }
    return std::nullopt;
}

// Drops everything from '<' to the next '>'. The state starts afresh on each call and the caller
// passes single lines, so a tag must close on the line it opens on. A '>' outside a tag is kept as
// text.
std::string withoutMarkup(const std::string& line) {
    std::string text;
    bool inTag = false;
    for (char c : line) {
        if (c == '<') inTag = true;
        else if (c == '>' && inTag) inTag = false;
        else if (!inTag) text += c;
    }
    if (inTag) throw BlockProblem{"text", "is cut short (a tag without its '>')"};
    return text;
}

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names of the fields the record is made from, and the names other
// models write for them.
const std::map<std::string, std::string>& usedFieldNames() {
    static const std::map<std::string, std::string> names = {
        {"latitude", "latitude"},   {"longitude", "longitude"},     {"longtitude", "longitude"},
        {"rel_alt", "rel_alt"},     {"abs_alt", "abs_alt"},         {"gb_yaw", "gb_yaw"},
        {"gb_pitch", "gb_pitch"},   {"gb_roll", "gb_roll"},         {"drone_yaw", "drone_yaw"},
        {"drone_pitch", "drone_pitch"}, {"drone_roll", "drone_roll"}, {"focal_len", "focal_len"},
        {"dzoom_ratio", "dzoom_ratio"}, {"BAROMETER", "rel_alt"},
    };
    return names;
}

// The name passed in is the stored one, so an error in a field written "longtitude" is reported
// under "longitude". A repeat is dropped before its value is parsed, so a garbled repeat does not
// spoil the block.
void storeField(ParsedBlock& block, const std::string& name, const std::string& value) {
    if (block.fields.count(name) != 0) return;  // the first of a repeated field counts
    const auto number = parseNumber(value);
    if (!number) throw BlockProblem{name, "'" + excerpt(value) + "' is not a number"};
    block.fields.emplace(name, std::make_pair(*number, value));
}

// "GPS(lon,lat,alt)" of the older form, taken out of the text.
void readGpsTriple(ParsedBlock& block, std::string& text) {
    const auto begin = text.find("GPS(");
    if (begin == std::string::npos) return;
    const auto close = text.find(')', begin);
    if (close == std::string::npos) throw BlockProblem{"GPS", "is cut short"};
    std::vector<std::string> parts;
    std::stringstream inside(text.substr(begin + 4, close - begin - 4));
    std::string part;
    while (std::getline(inside, part, ',')) parts.push_back(trim(part));
    // The altitude may be left out. getline yields no empty part after a final comma, so
    // "GPS(7.5,46.1,)" counts as two parts and stores no altitude; an empty part in the middle is
    // kept and fails as a number.
    if (parts.size() < 2 || parts.size() > 3) {
        throw BlockProblem{"GPS", "'" + excerpt(text.substr(begin, close - begin + 1)) +
                                      "' is not GPS(longitude,latitude,altitude)"};
    }
    try {
        // Longitude comes first in this form, the reverse of the usual spoken order.
        storeField(block, "longitude", parts[0]);
        storeField(block, "latitude", parts[1]);
        if (parts.size() == 3) storeField(block, "abs_alt", parts[2]);
    } catch (BlockProblem& problem) {
        // The caught problem is changed in place, and the bare throw passes on that same object,
        // so the message names the GPS field as the text shows it instead of one of its stored
        // parts.
        problem.field = "GPS";
        throw;
    }
    text.erase(begin, close - begin + 1);
}

// Every "name: value" pair of the block's text, inside brackets or not;
// brackets must close.
void readFields(ParsedBlock& block, std::string text) {
    readGpsTriple(block, text);
    std::string openField;  // the first field of the bracket that is open, if any
    bool bracketOpen = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '[') {
            // A second '[' before the first has closed means text was lost in between. The error
            // names the first field of the unclosed bracket, or "bracket" if no field was read in
            // it.
            if (bracketOpen) throw BlockProblem{openField.empty() ? "bracket" : openField, "has no closing ']'"};
            bracketOpen = true;
            openField.clear();
            ++i;
            continue;
        }
        if (c == ']') {
            bracketOpen = false;
            ++i;
            continue;
        }
        // A name starts only at the beginning of a word. In "120ms: 5" the letters follow digits,
        // so neither 'm' nor 's' starts a name and the whole piece is skipped.
        if (!isNameStart(c) || (i > 0 && (isNameChar(text[i - 1]) || text[i - 1] == '.'))) {
            ++i;
            continue;
        }
        std::size_t nameEnd = i;
        while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
        const std::string name = text.substr(i, nameEnd - i);
        std::size_t colon = nameEnd;
        while (colon < text.size() && text[colon] == ' ') ++colon;
        // A word without a colon is plain text. The scan resumes after it, so it is not looked at
        // again letter by letter.
        if (colon >= text.size() || text[colon] != ':') {
            i = nameEnd;
            continue;
        }
        if (bracketOpen && openField.empty()) openField = name;
        std::size_t valueBegin = colon + 1;
        while (valueBegin < text.size() && text[valueBegin] == ' ') ++valueBegin;
        std::size_t valueEnd = valueBegin;
        // A space ends the value, which lets one bracket hold several fields: "rel_alt: 120.500
        // abs_alt: 1650.200" gives two pairs.
        while (valueEnd < text.size() && text[valueEnd] != ' ' && text[valueEnd] != '\t' && text[valueEnd] != ',' &&
               text[valueEnd] != ']' && text[valueEnd] != '[') {
            ++valueEnd;
        }
        const std::string value = text.substr(valueBegin, valueEnd - valueBegin);
        const auto used = usedFieldNames().find(name);
        if (used != usedFieldNames().end()) {
            // A used field must have a value, so "[latitude: ]" makes the whole block unreadable;
            // the same gap in an unused field is harmless.
            if (value.empty()) throw BlockProblem{name, "has no value"};
            storeField(block, used->second, value);
        } else if ((name == "FrameCnt" || name == "SrtCnt") && !block.frameCount) {
            // A count that is not an integer leaves frameCount empty without an error, so a later
            // FrameCnt or SrtCnt in the block can still fill it.
            block.frameCount = parseInteger(value);
        }
        i = valueEnd;
    }
    if (bracketOpen) throw BlockProblem{openField.empty() ? "bracket" : openField, "is cut short (no closing ']')"};
}

// Both limits are allowed values. A missing field passes, since a block may lack a position and
// still be readable; it then simply gets no record.
void checkRange(const ParsedBlock& block, const char* name, double low, double high) {
    const auto field = block.fields.find(name);
    if (field == block.fields.end()) return;
    if (field->second.first < low || field->second.first > high) {
        std::ostringstream range;
        // The stream writes the limits briefly, "-90 to 90", where std::to_string would add six
        // decimals.
        range << low << " to " << high;
        throw BlockProblem{name, field->second.second + " is outside " + range.str()};
    }
}

// lines[first, last) of one block.
ParsedBlock parseBlock(const std::vector<std::string>& lines, std::size_t first, std::size_t last) {
    ParsedBlock block;
    block.line = static_cast<long>(first) + 1;
    const auto number = parseInteger(trim(lines[first]));
    if (!number) throw BlockProblem{"counter", "'" + excerpt(trim(lines[first])) + "' is not a block number"};
    block.number = *number;
    if (first + 1 >= last) throw BlockProblem{"time range", "is missing (the block is cut short)"};
    const std::string& range = lines[first + 1];
    const auto arrow = range.find(kTimeArrow);
    const auto start = arrow == std::string::npos ? std::nullopt : parseTimestamp(range.substr(0, arrow));
    const auto end = arrow == std::string::npos ? std::nullopt : parseTimestamp(range.substr(arrow + 3));
    if (!start || !end) throw BlockProblem{"time range", "'" + excerpt(trim(range)) + "' is not a time range"};
    // An empty range is refused along with a reversed one, so each parsed block has end greater
    // than start.
    if (*end <= *start) throw BlockProblem{"time range", "'" + excerpt(trim(range)) + "' ends before it starts"};
    block.start = *start;
    block.end = *end;
    if (first + 2 >= last) throw BlockProblem{"text", "is missing (the block is cut short)"};
    // Drones wrap the text in a font tag: a block opened by one and not
    // closed is cut short, however well its first fields read.
    std::string lowered;
    for (std::size_t k = first + 2; k < last; ++k) lowered += lines[k];
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the last opening tag is checked, with any letter case, because the lines were joined
    // and lowered first. Its closing tag may therefore stand on a later line.
    const auto opened = lowered.rfind("<font");
    if (opened != std::string::npos && lowered.find("</font>", opened) == std::string::npos) {
        throw BlockProblem{"text", "is cut short (no closing </font>)"};
    }
    std::string text;
    for (std::size_t k = first + 2; k < last; ++k) {
        std::string line = withoutMarkup(lines[k]);
        if (const auto dateTime = findDateTime(line)) {
            // The first date and time in the block is the one kept. Later lines still have theirs
            // removed, so that the digits and colons do not reach the field scan.
            if (block.dateTime.empty()) {
                block.dateTime = line.substr(dateTime->first, dateTime->second - dateTime->first);
            }
            // A space takes its place so that the text on either side does not run together.
            line.replace(dateTime->first, dateTime->second - dateTime->first, " ");
        }
        text += line;
        // The space stands for the line break: it ends a value at the end of a line, while a
        // bracket may still continue on the next.
        text += ' ';
    }
    readFields(block, text);
    checkRange(block, "latitude", -90.0, 90.0);
    checkRange(block, "longitude", -180.0, 180.0);
    return block;
}

std::optional<double> fieldOf(const ParsedBlock& block, const char* name) {
    const auto field = block.fields.find(name);
    if (field == block.fields.end()) return std::nullopt;
    return field->second.first;
}

// Needs focal_len to be present, since at() throws otherwise; the caller checks this before it
// uses the focal length.
double focalLengthMillimetres(const ParsedBlock& block, FocalLengthScale scale) {
    const auto& field = block.fields.at("focal_len");
    bool tenths = scale == FocalLengthScale::kTenthsOfMillimetres;
    if (scale == FocalLengthScale::kAuto) {
        // The decision needs the text as written, not just the number: "240" becomes 24 mm, while
        // "240.0" stays 240 mm because of its point.
        tenths = field.second.find_first_of(".eE") == std::string::npos && field.first >= kFocalTenthsThreshold;
    }
    return tenths ? field.first / 10.0 : field.first;
}

std::string blockName(long number) { return "block " + std::to_string(number); }

}  // namespace

// For a width to height ratio a, the half width is the half diagonal times a / sqrt(1 + a * a). At
// 16:9 that is 21.635 * 0.8716 = 18.86 mm, so a 24 mm focal length gives about 76.3 degrees. The
// focal length must be above zero.
double horizontalFieldOfViewFromFocalLength(double focalLength35mm, double frameAspect) {
    const double halfDiagonal = kFullFrameDiagonal * 0.5;
    const double halfWidth = halfDiagonal * frameAspect / std::sqrt(1.0 + frameAspect * frameAspect);
    return 2.0 * std::atan(halfWidth / focalLength35mm) * qvar::kRadiansToDegrees;
}

// Needs blocks sorted by start. The pointer refers into blocks, so it is valid only while that
// vector is left unchanged.
const TelemetryFrame* SubtitleTelemetry::frameAt(double seconds) const {
    // Finds the first block that starts too late for this time, even with the tolerance; the
    // candidates are the ones just before it.
    const auto after = std::upper_bound(blocks.begin(), blocks.end(), seconds, [](double t, const SubtitleBlock& b) {
        return t < b.start - kTimeTolerance;
    });
    // The latest-starting block that holds the time, of the last two that
    // start before it.
    for (auto candidate = after; candidate != blocks.begin() && after - candidate < 2;) {
        --candidate;
        // With blocks 0.367 to 0.400 and 0.400 to 0.433, a time of 0.3996 falls in both widened
        // ranges and the later one is taken. If the chosen block has no record the answer is
        // nothing; the earlier block is not used in its place.
        if (seconds < candidate->end + kTimeTolerance) return candidate->frame ? &*candidate->frame : nullptr;
    }
    return nullptr;
}

SubtitleTelemetry parseSubtitleTelemetry(const std::string& text, const std::string& fileName,
                                         const SubtitleTelemetryOptions& options) {
    std::vector<std::string> lines;
    {
        // A byte order mark left in place would become part of the first counter and make it
        // unreadable as a number.
        std::string::size_type start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // With Windows line ends, a leftover '\r' would keep blank lines from looking blank,
            // and blocks would no longer be separated there.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            start = end + 1;
        }
    }

    SubtitleTelemetry result;
    std::vector<ParsedBlock> parsed;
    // Returns only when not strict. Blocks that fail to parse are met before those that fail to
    // encode, so firstSkipped is the first one found, not always the earliest in the file.
    auto skip = [&](long line, const std::string& name, const BlockProblem& problem) {
        const std::string message = name + ": field '" + problem.field + "' " + problem.problem;
        if (options.strict) throw InputError(fileName, line, message);
        if (result.skippedBlocks == 0) {
            result.firstSkipped = name + " (line " + std::to_string(line) + "): field '" + problem.field + "' " +
                                  problem.problem;
        }
        ++result.skippedBlocks;
    };

    // Blocks are separated by blank lines; a counter line followed by a time
    // range also starts a new block where the blank line is missing.
    std::size_t index = 0;
    while (index < lines.size()) {
        if (trim(lines[index]).empty()) {
            ++index;
            continue;
        }
        const std::size_t first = index;
        std::size_t last = first + 1;
        // The test for a missing blank line starts at the third line of a block, after its own
        // counter and time range. A line of digits begins a new block only if a time range follows
        // it; otherwise it stays part of the text.
        while (last < lines.size() && !trim(lines[last]).empty() &&
               !(last > first + 1 && isCounter(lines[last]) && last + 1 < lines.size() &&
                 isTimeRange(lines[last + 1]))) {
            ++last;
        }
        index = last;
        // The number is read here as well so that a block that fails to parse can still be named;
        // without a readable counter it is called "the block".
        const auto number = parseInteger(trim(lines[first]));
        const std::string name = number ? blockName(*number) : std::string("the block");
        try {
            parsed.push_back(parseBlock(lines, first, last));
        } catch (const BlockProblem& problem) {
            skip(static_cast<long>(first) + 1, name, problem);
        }
    }
    if (parsed.empty()) {
        // Tells a text with no blocks at all from one whose blocks were all garbled. In strict
        // mode the second case does not get this far, because the first garbled block has already
        // thrown.
        if (result.skippedBlocks == 0) throw InputError(fileName, "no subtitle blocks");
        throw InputError(fileName, "no readable subtitle block (" + std::to_string(result.skippedBlocks) +
                                       " garbled; the first: " + result.firstSkipped + ")");
    }

    // The take-off point's height, for blocks that give no height above it.
    std::optional<double> takeOffHeight;
    // The first block with both heights decides: abs_alt 1650.2 and rel_alt 120.5 give 1529.7.
    // This runs before the records are made so that blocks earlier in the file can use the value
    // too.
    for (const ParsedBlock& block : parsed) {
        const auto absolute = fieldOf(block, "abs_alt");
        const auto relative = fieldOf(block, "rel_alt");
        if (absolute && relative) {
            takeOffHeight = *absolute - *relative;
            break;
        }
    }

    for (const ParsedBlock& block : parsed) {
        SubtitleBlock out{block.number, block.line, block.start, block.end, block.frameCount, block.dateTime,
                          fieldOf(block, "latitude"), fieldOf(block, "longitude"), fieldOf(block, "abs_alt"), {}};
        const auto latitude = fieldOf(block, "latitude");
        const auto longitude = fieldOf(block, "longitude");
        const auto altitude = fieldOf(block, "abs_alt");
        const auto relative = fieldOf(block, "rel_alt");
        const auto gimbalYaw = fieldOf(block, "gb_yaw");
        const auto gimbalPitch = fieldOf(block, "gb_pitch");
        const auto droneYaw = fieldOf(block, "drone_yaw");
        const auto focal = fieldOf(block, "focal_len");

        std::optional<double> groundHeight;
        // Ground height is taken from the elevation model first, then from the block's own two
        // altitudes, then from the take-off point. The function is tested before the call because
        // calling an empty std::function throws.
        if (latitude && longitude && options.groundHeightAt) groundHeight = options.groundHeightAt(*latitude, *longitude);
        if (!groundHeight && altitude && relative) groundHeight = *altitude - *relative;
        if (!groundHeight) groundHeight = takeOffHeight;

        // The checks form one chain, so a block is counted under the first thing it lacks and no
        // other. It is still added to the result without a record. Only 0, 0 together means no
        // position; a zero in one coordinate alone is accepted.
        if (!latitude || !longitude || (*latitude == 0.0 && *longitude == 0.0)) {
            ++result.blocksWithoutPosition;
        } else if (!altitude || !groundHeight) {
            ++result.blocksWithoutHeight;
        } else if (!gimbalYaw || !gimbalPitch) {
            ++result.blocksWithoutAttitude;
        } else if (!options.horizontalFieldOfView && (!focal || *focal <= 0.0)) {
            ++result.blocksWithoutFieldOfView;
        } else {
            const Attitude absoluteGimbal{*gimbalYaw, *gimbalPitch, fieldOf(block, "gb_roll").value_or(0.0)};
            Attitude platform{0.0, 0.0, 0.0};
            Attitude gimbal = {wrapDegrees(absoluteGimbal.yaw), absoluteGimbal.pitch, wrapDegrees(absoluteGimbal.roll)};
            // The drone's yaw decides whether its attitude is used: without it, drone_pitch and
            // drone_roll are ignored and the platform stays level and north-facing. With it, a
            // missing pitch or roll counts as zero.
            if (droneYaw) {
                platform = {wrapDegrees(*droneYaw), fieldOf(block, "drone_pitch").value_or(0.0),
                            wrapDegrees(fieldOf(block, "drone_roll").value_or(0.0))};
                gimbal = gimbalRelativeToPlatform(platform, absoluteGimbal);
            }
            double fieldOfView = 0.0;
            if (options.horizontalFieldOfView) {
                fieldOfView = *options.horizontalFieldOfView;
            } else {
                double zoom = fieldOf(block, "dzoom_ratio").value_or(1.0);
                // For example 20000 becomes 2.0, while a plain 2.00 is below the threshold and
                // stays as it is.
                if (zoom >= kZoomTenThousandthsThreshold) zoom *= kZoomTenThousandths;
                // A zero zoom would make the focal length zero and the field of view 180 degrees,
                // and a negative one would give a negative angle, so both count as no zoom.
                if (zoom <= 0.0) zoom = 1.0;
                fieldOfView = horizontalFieldOfViewFromFocalLength(
                    focalLengthMillimetres(block, options.focalLengthScale) * zoom, options.frameAspect);
            }
            TelemetryValues values{};
            values[kYawField] = platform.yaw;
            values[kPitchField] = platform.pitch;
            values[kRollField] = platform.roll;
            values[kLatitudeField] = *latitude;
            values[kLongitudeField] = *longitude;
            values[kAltitudeField] = *altitude;
            values[kFieldOfViewField] = fieldOfView;
            values[kGimbalYawField] = gimbal.yaw;
            values[kGimbalPitchField] = gimbal.pitch;
            values[kGimbalRollField] = gimbal.roll;
            values[kGroundHeightField] = *groundHeight;
            try {
                const qvar::TelemetryRecord record = encodeTelemetry(values);
                // The frame keeps the values decoded back from the record, so its numbers match
                // what the record holds, not the text's own precision.
                const TelemetryValues recorded = decodeTelemetry(record);
                if (const auto problem = telemetryLimitProblem(values, recorded)) {
                    throw BlockProblem{"record", *problem};
                }
                out.frame = TelemetryFrame{record, recorded, block.line};
            } catch (const TelemetryRangeError& error) {
                // In strict mode skip throws from inside this handler, and the error leaves the
                // function. Otherwise the block is dropped altogether, unlike one that merely
                // lacks a field.
                skip(block.line, blockName(block.number), BlockProblem{"record", error.what()});
                continue;
            } catch (const BlockProblem& problem) {
                skip(block.line, blockName(block.number), problem);
                continue;
            }
        }
        result.blocks.push_back(std::move(out));
    }
    // Reached when blocks were parsed but each of them failed while its record was being made.
    if (result.blocks.empty()) {
        throw InputError(fileName, "no readable subtitle block (" + std::to_string(result.skippedBlocks) +
                                       " not usable; the first: " + result.firstSkipped + ")");
    }
    // frameAt's binary search needs this order. Being stable, the sort keeps blocks with equal
    // starts in file order, so the one written later is tried first.
    std::stable_sort(result.blocks.begin(), result.blocks.end(),
                     [](const SubtitleBlock& a, const SubtitleBlock& b) { return a.start < b.start; });
    return result;
}

SubtitleTelemetry readSubtitleTelemetry(const std::string& path, const SubtitleTelemetryOptions& options) {
    // Binary mode passes line ends through unchanged; the parser handles both kinds itself.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path, "cannot open the telemetry file");
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration. An empty file gives empty text, which the parser rejects as having no subtitle
    // blocks.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw InputError(path, "cannot read the telemetry file");
    return parseSubtitleTelemetry(text, path, options);
}

}  // namespace overlay
