/*
 * Turns a flight's frames into scripts that a browser page loads: each frame becomes a compact
 * binary record, and the records go out in base64 chunks. add appends a record to chunk_ and a
 * summary to index_, and passes the chunk to writeChunk once it is full. finish must come after
 * the last add: it flushes the partial chunk, measures the flight's extent from index_, packs the
 * index against that extent, picks the dataset features near the footprints and writes meta.js and
 * the page's assets. Positions are stored as whole steps from a nearby origin, with reserved
 * values for missing ones.
 */
#include "overlay/output/MapViewer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "overlay/output/ViewerAssets.h"

namespace overlay {
namespace {

// -32768 marks a missing offset. steps clamps to -32767..32767, so no real offset can take this
// value.
constexpr std::int16_t kNone16 = std::numeric_limits<std::int16_t>::min();
// Marks a missing coordinate: 180 degrees in units of 1e-7 is 1800000000, so no valid longitude or
// latitude comes near the 32-bit minimum.
constexpr std::int32_t kNone32 = std::numeric_limits<std::int32_t>::min();
// Offsets are stored in steps of at most 32767 per coordinate; a footprint
// lies within the library's maximum range of the camera (10 km by default,
// about 0.13 degrees at 45 degrees north), so the step stays well below a
// metre.
constexpr double kLargestOffsetSteps = 32000.0;
// The index quantises camera and footprint boxes over the whole flight.
constexpr double kIndexSteps = 32000.0;
// Outline vertices closer than this to the simplified outline are dropped
// (metres): on flat ground the edges of a footprint are straight, and the
// outline keeps its corners and the cuts of the range circle.
constexpr double kOutlineTolerance = 0.1;
// Length of a degree of latitude. Longitudes must be multiplied by the cosine of the latitude
// before this factor applies to them.
constexpr double kMetresPerDegree = 111320.0;
// The dataset's features near the flight: the flight's extent in cells, a
// feature kept when its box meets a cell that a footprint's box covers.
constexpr int kCoverageCells = 512;

void appendBytes(std::string& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
}
template <typename T>
void appendValue(std::string& out, T value) {
    // the page reads little-endian values; so is every machine this tool builds on
    static_assert(std::is_arithmetic_v<T>);
    // Values are appended one at a time, never as a struct, so a record holds no padding bytes.
    appendBytes(out, &value, sizeof value);
}

// Each group of three bytes gives four digits of six bits, and the last group is padded with '='.
// Four bytes reserve (4 + 2) / 3 * 4 = 8 characters.
std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter: a negative char would be sign-extended, fill the
        // upper bits of v and push v >> 18 past the 64 digits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        text += kDigits[v >> 18];
        text += kDigits[(v >> 12) & 63];
        text += kDigits[(v >> 6) & 63];
        text += kDigits[v & 63];
    }
    // One byte left over gives two digits and "=="; two bytes give three digits and "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += kDigits[v >> 18];
        text += kDigits[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// A string as a JavaScript (and JSON) literal.
std::string javascriptString(const std::string& text) {
    std::string out = "\"";
    // Reading as unsigned char keeps bytes from 0x80 up out of the control-character test, so
    // UTF-8 text passes through unchanged.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            // control characters, and what could close the script element
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string number(double value, int decimals) {
    // JSON has no NaN or infinity, so such a value is written as null.
    if (!std::isfinite(value)) return "null";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing here, before the last test, brings out an error in flushing the buffered bytes; the
    // stream's destructor would swallow it.
    if (out) out.close();
    if (!out) throw std::runtime_error(path.string() + ": cannot write: " + std::strerror(errno));
}

// Fixed-point degrees in steps of 1e-7, about a centimetre of latitude: 7.1234567 becomes
// 71234567. NaN and infinity become kNone32.
std::int32_t degrees7(double degrees) {
    return std::isfinite(degrees) ? static_cast<std::int32_t>(std::lround(degrees * 1e7)) : kNone32;
}

// Rounds to the nearest step and clamps, so an offset that is too large sticks at the limit
// instead of wrapping to the other side of the origin.
std::int16_t steps(double offset, double step) {
    return static_cast<std::int16_t>(std::clamp<long>(std::lround(offset / step), -32767, 32767));
}

bool isGround(const qvar::GroundPoint& point) {
    return point.outcome == qvar::RayOutcome::kGround && std::isfinite(point.position.x) &&
           std::isfinite(point.position.y);
}

// Douglas-Peucker on (longitude, latitude) with distances in metres at the
// outline's latitude; the first and last vertices stay.
void simplify(const std::vector<qvar::Vertex3>& ring, std::size_t first, std::size_t last, double cosLatitude,
              std::vector<bool>& keep) {
    // Neighbouring vertices have nothing between them; this ends the recursion.
    if (last <= first + 1) return;
    const double ax = ring[first].x * cosLatitude, ay = ring[first].y;
    // Scaling longitude by the cosine gives both axes the same length per unit, so the distances
    // below are true in every direction.
    const double bx = ring[last].x * cosLatitude, by = ring[last].y;
    const double dx = bx - ax, dy = by - ay;
    const double length = std::hypot(dx, dy);
    double farthest = -1.0;
    std::size_t at = first;
    for (std::size_t i = first + 1; i < last; ++i) {
        const double px = ring[i].x * cosLatitude - ax, py = ring[i].y - ay;
        // The cross product over the chord's length is the distance from the chord's line. With
        // the chord from (0,0) to (4,0) and a vertex at (2,3) it is 12 / 4 = 3. When both ends
        // coincide there is no line, and the distance to that point is used.
        const double distance = length > 0.0 ? std::abs(px * dy - py * dx) / length : std::hypot(px, py);
        if (distance > farthest) {
            farthest = distance;
            at = i;
        }
    }
    // The distance is still in degrees, so it is converted before the comparison. When even the
    // farthest vertex is within tolerance, all those between the ends keep their false mark and
    // are dropped.
    if (farthest * kMetresPerDegree <= kOutlineTolerance) return;
    // The farthest vertex becomes an end of both halves, which are then simplified on their own.
    keep[at] = true;
    simplify(ring, first, at, cosLatitude, keep);
    simplify(ring, at, last, cosLatitude, keep);
}

// Drops vertices without a finite position, then thins the rest with simplify. The first and last
// vertices both stay, so a ring that repeats its first vertex at the end is still closed
// afterwards.
std::vector<qvar::Vertex3> simplifiedOutline(const qvar::FrameFootprint& footprint) {
    std::vector<qvar::Vertex3> ring;
    for (const qvar::GroundPoint& point : footprint.outline) {
        if (std::isfinite(point.position.x) && std::isfinite(point.position.y)) ring.push_back(point.position);
    }
    // Up to three vertices are returned as they are: there is nothing to gain, and the split below
    // needs vertices between the ends.
    if (ring.size() < 4) return ring;
    const double cosLatitude = std::cos(ring.front().y * M_PI / 180.0);
    std::vector<bool> keep(ring.size(), false);
    keep.front() = keep.back() = true;
    // split the closed ring at its farthest vertex from the first, so that
    // both halves have two distinct ends
    std::size_t far = 1;
    // The last vertex is left out of the search, since a closed ring repeats the first one there.
    for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
        if (std::hypot((ring[i].x - ring[0].x) * cosLatitude, ring[i].y - ring[0].y) >
            std::hypot((ring[far].x - ring[0].x) * cosLatitude, ring[far].y - ring[0].y)) {
            far = i;
        }
    }
    // simplify marks only vertices strictly between its ends, so the split vertex has to be marked
    // here.
    keep[far] = true;
    simplify(ring, 0, far, cosLatitude, keep);
    simplify(ring, far, ring.size() - 1, cosLatitude, keep);
    std::vector<qvar::Vertex3> kept;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (keep[i]) kept.push_back(ring[i]);
    }
    return kept;
}

}  // namespace

bool MapViewer::available() { return kViewerHasLeaflet; }

MapViewer::MapViewer(std::string folder, int width, int height, double frameRate, std::string tiles,
                     std::string marking)
    : folder_(std::move(folder)),
      width_(width),
      height_(height),
      frameRate_(frameRate),
      tiles_(std::move(tiles)),
      marking_(std::move(marking)) {
    // add writes chunks into data while frames still arrive, so the folder has to exist before the
    // first one. One that is already there is no error.
    std::filesystem::create_directories(std::filesystem::path(folder_) / "data");
}

std::string MapViewer::videoFile() const { return (std::filesystem::path(folder_) / "video.mp4").string(); }

// An index entry takes 14 bytes (two single bytes and six 16-bit values), and base64 adds a third:
// 300 frames count as 300 * 14 * 4 / 3 = 5600. Frames still waiting in chunk_ are not counted
// until writeChunk runs.
std::size_t MapViewer::dataBytes() const { return chunkBytesWritten_ + index_.size() * 14 * 4 / 3; }

// The code is the reason's position in reasons_, which finish writes out in the same order. The
// list starts with an empty string, so code 0 stands for no reason and the first distinct reason
// gets 1.
std::uint8_t MapViewer::reasonCode(const std::string& reason) {
    if (reason.empty()) return 0;
    const auto known = std::find(reasons_.begin(), reasons_.end(), reason);
    if (known != reasons_.end()) return static_cast<std::uint8_t>(known - reasons_.begin());
    // more distinct reasons than a byte holds share the last code's text
    if (reasons_.size() == 255) return 254;
    reasons_.push_back(reason);
    return static_cast<std::uint8_t>(reasons_.size() - 1);
}

// Appends one record: a 38-byte head, then four bytes per outline vertex and four per grid point.
// The fields carry no tags, so their order and widths must match what the page decodes.
void MapViewer::add(const ViewerFrame& frame) {
    // The box starts inverted, west at plus infinity and east at minus infinity. The first vertex
    // sets all four sides, and a frame without an outline keeps west > east, which finish reads as
    // empty.
    IndexEntry entry{frame.status, reasonCode(frame.reason), frame.camera.x, frame.camera.y,
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    const bool hasCamera = std::isfinite(frame.camera.x) && std::isfinite(frame.camera.y);
    // One missing coordinate voids both, because finish tests only the longitude to decide whether
    // there is a camera.
    if (!hasCamera) entry.cameraLongitude = entry.cameraLatitude = std::numeric_limits<double>::quiet_NaN();

    // Outline vertices are stored as offsets from the camera, so without a camera there is no
    // outline and the box stays empty.
    const std::vector<qvar::Vertex3> outline = hasCamera ? simplifiedOutline(frame.footprint) : std::vector<qvar::Vertex3>{};
    double largest = 0.0;
    for (const qvar::Vertex3& vertex : outline) {
        largest = std::max({largest, std::abs(vertex.x - frame.camera.x), std::abs(vertex.y - frame.camera.y)});
        entry.west = std::min(entry.west, vertex.x);
        entry.east = std::max(entry.east, vertex.x);
        entry.south = std::min(entry.south, vertex.y);
        entry.north = std::max(entry.north, vertex.y);
    }
    // The grid shares the outline's step, so its points must count towards the largest offset too;
    // otherwise they would be clamped.
    for (const qvar::GroundPoint& point : frame.grid) {
        if (hasCamera && isGround(point)) {
            largest = std::max({largest, std::abs(point.position.x - frame.camera.x),
                                std::abs(point.position.y - frame.camera.y)});
        }
    }
    // A farthest offset of 0.064 degrees gives a step of 0.064 / 32000 = 2e-6 degrees. The 767
    // steps left up to 32767 absorb the rounding of the camera and of the step. Without any offset
    // a small fixed step avoids a division by zero.
    const double step = largest > 0.0 ? largest / kLargestOffsetSteps : 1e-7;

    appendValue(chunk_, frame.timeSeconds ? *frame.timeSeconds : std::numeric_limits<double>::quiet_NaN());
    appendValue(chunk_, hasCamera ? degrees7(frame.camera.x) : kNone32);
    appendValue(chunk_, hasCamera ? degrees7(frame.camera.y) : kNone32);
    appendValue(chunk_, static_cast<float>(frame.camera.z));
    // The centre is stored in absolute degrees, so unlike the outline and the grid it does not
    // depend on the camera.
    const bool hasCentre = isGround(frame.footprint.centre);
    appendValue(chunk_, hasCentre ? degrees7(frame.footprint.centre.position.x) : kNone32);
    appendValue(chunk_, hasCentre ? degrees7(frame.footprint.centre.position.y) : kNone32);
    appendValue(chunk_, static_cast<float>(hasCentre ? frame.footprint.centre.position.z : 0.0));
    appendValue(chunk_, static_cast<float>(step));
    // offsets are taken from the camera as the page decodes it: rounded to 1e-7 degrees
    const double baseLongitude = hasCamera ? degrees7(frame.camera.x) * 1e-7 : 0.0;
    const double baseLatitude = hasCamera ? degrees7(frame.camera.y) * 1e-7 : 0.0;
    // The page gets the step as a float, so offsets are divided by that rounded value. Dividing by
    // the double would give an error that grows with the number of steps.
    const double storedStep = static_cast<float>(step);
    // The count has 16 bits, and the loop stops at the same limit, so the count matches the
    // vertices that follow.
    appendValue(chunk_, static_cast<std::uint16_t>(std::min<std::size_t>(outline.size(), 65535)));
    for (std::size_t i = 0; i < outline.size() && i < 65535; ++i) {
        appendValue(chunk_, steps(outline[i].x - baseLongitude, storedStep));
        appendValue(chunk_, steps(outline[i].y - baseLatitude, storedStep));
    }
    // The full grid is written for each frame, with kNone16 pairs for missing points, even when
    // frame.grid is empty. Only the outline varies in length, and its count says by how much.
    const std::size_t gridPoints = static_cast<std::size_t>(kGridColumns) * kGridRows;
    for (std::size_t i = 0; i < gridPoints; ++i) {
        if (hasCamera && i < frame.grid.size() && isGround(frame.grid[i])) {
            appendValue(chunk_, steps(frame.grid[i].position.x - baseLongitude, storedStep));
            appendValue(chunk_, steps(frame.grid[i].position.y - baseLatitude, storedStep));
        } else {
            appendValue(chunk_, kNone16);
            appendValue(chunk_, kNone16);
        }
    }
    // The entry goes in first so that the size includes this frame. With 64 frames to a chunk,
    // frame 130 (counted from 0) is the third record of chunk 2.
    index_.push_back(entry);
    if (index_.size() % kChunkFrames == 0) writeChunk();
}

void MapViewer::writeChunk() {
    // When the frame count is a multiple of kChunkFrames, the call from finish finds nothing left
    // and writes no empty chunk.
    if (chunk_.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "frames-%05zu.js", chunksWritten_);
    // The chunk's number is passed in the call as well as in the file name, so the script itself
    // says which frames it brings.
    const std::string script = "qvarViewer.chunk(" + std::to_string(chunksWritten_) + ",\"" + base64(chunk_) + "\");\n";
    writeFile(std::filesystem::path(folder_) / "data" / name, script);
    chunkBytesWritten_ += script.size();
    ++chunksWritten_;
    chunk_.clear();
}

void MapViewer::finish(const qvar::DatasetVertices& dataset) {
    // The last frames rarely fill a chunk; they are flushed before the index that counts them is
    // written.
    writeChunk();
    const std::filesystem::path folder(folder_);

    // the flight's extent: cameras and footprints
    double west = std::numeric_limits<double>::infinity(), east = -west, south = west, north = -west;
    for (const IndexEntry& entry : index_) {
        if (std::isfinite(entry.cameraLongitude)) {
            west = std::min(west, entry.cameraLongitude);
            east = std::max(east, entry.cameraLongitude);
            south = std::min(south, entry.cameraLatitude);
            north = std::max(north, entry.cameraLatitude);
        }
        if (entry.west <= entry.east) {
            west = std::min(west, entry.west);
            east = std::max(east, entry.east);
            south = std::min(south, entry.south);
            north = std::max(north, entry.north);
        }
    }
    // False when no frame had a camera or a footprint. The extent is then still infinite, so
    // origin and step take fixed values and no feature is kept.
    const bool any = west <= east;
    const double originLongitude = any ? (west + east) / 2.0 : 0.0;
    const double originLatitude = any ? (south + north) / 2.0 : 0.0;
    // Half the longer side spans 32000 steps: a flight 0.64 by 0.2 degrees gets 0.32 / 32000 =
    // 1e-5 degrees. The lower bound keeps the step above zero when the camera never moves.
    const double indexStep = any ? std::max({(east - west) / 2.0, (north - south) / 2.0, 1e-6}) / kIndexSteps : 1e-6;
    // Boxes are rounded outwards, west and south down, east and north up, so that quantising
    // widens a footprint's box and does not cut a seen point out of it.
    const auto indexSteps = [&](double value, double origin, bool upward) {
        const double q = (value - origin) / indexStep;
        return static_cast<std::int16_t>(std::clamp<double>(upward ? std::ceil(q) : std::floor(q), -32767, 32767));
    };
    std::string index;
    index.reserve(index_.size() * 14);
    for (const IndexEntry& entry : index_) {
        appendValue(index, static_cast<std::uint8_t>(entry.status));
        appendValue(index, entry.reason);
        const bool camera = std::isfinite(entry.cameraLongitude);
        appendValue(index, camera ? steps(entry.cameraLongitude - originLongitude, indexStep) : kNone16);
        appendValue(index, camera ? steps(entry.cameraLatitude - originLatitude, indexStep) : kNone16);
        if (entry.west <= entry.east) {
            appendValue(index, indexSteps(entry.west, originLongitude, false));
            appendValue(index, indexSteps(entry.south, originLatitude, false));
            appendValue(index, indexSteps(entry.east, originLongitude, true));
            appendValue(index, indexSteps(entry.north, originLatitude, true));
        } else {
            // An empty footprint is stored as an inverted box, west above east, so no position can
            // lie inside it.
            appendValue(index, std::int16_t{32767});
            appendValue(index, std::int16_t{32767});
            appendValue(index, std::int16_t{-32767});
            appendValue(index, std::int16_t{-32767});
        }
    }

    // the cells of the flight's extent that some footprint covers
    std::vector<bool> covered(static_cast<std::size_t>(kCoverageCells) * kCoverageCells, false);
    // A flight with no width would make the cells zero wide and the division in cellX meaningless;
    // the lower bound prevents that.
    const double cellWidth = any ? std::max(east - west, 1e-9) / kCoverageCells : 1.0;
    const double cellHeight = any ? std::max(north - south, 1e-9) / kCoverageCells : 1.0;
    const auto cellX = [&](double longitude) {
        // The flight's eastern edge computes to cell 512, one past the last, and the clamp puts it
        // in 511.
        return std::clamp(static_cast<int>(std::floor((longitude - west) / cellWidth)), 0, kCoverageCells - 1);
    };
    const auto cellY = [&](double latitude) {
        return std::clamp(static_cast<int>(std::floor((latitude - south) / cellHeight)), 0, kCoverageCells - 1);
    };
    for (const IndexEntry& entry : index_) {
        if (entry.west > entry.east) continue;
        for (int y = cellY(entry.south); y <= cellY(entry.north); ++y) {
            for (int x = cellX(entry.west); x <= cellX(entry.east); ++x) covered[y * kCoverageCells + x] = true;
        }
    }
    // Compares boxes, not shapes: a long diagonal line is kept when its box meets a covered cell,
    // even if the line itself passes by. The features kept may therefore be too many.
    const auto nearFlight = [&](const std::vector<qvar::Vertex3>& vertices) {
        if (!any || vertices.empty()) return false;
        double w = std::numeric_limits<double>::infinity(), e = -w, s = w, n = -w;
        for (const qvar::Vertex3& v : vertices) {
            w = std::min(w, v.x);
            e = std::max(e, v.x);
            s = std::min(s, v.y);
            n = std::max(n, v.y);
        }
        // std::min and std::max as called above skip NaN, so a feature without any valid longitude
        // leaves w > e and is refused here. The extent tests must precede the cell lookup, whose
        // clamp would move an outside feature into an edge cell.
        if (!(w <= e) || e < west || w > east || n < south || s > north) return false;
        for (int y = cellY(s); y <= cellY(n); ++y) {
            for (int x = cellX(w); x <= cellX(e); ++x) {
                if (covered[y * kCoverageCells + x]) return true;
            }
        }
        return false;
    };
    const auto coordinates = [](const std::vector<qvar::Vertex3>& vertices) {
        std::string text = "[";
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            if (i > 0) text += ',';
            // Longitude comes first, as GeoJSON orders it.
            text += '[' + number(vertices[i].x, 7) + ',' + number(vertices[i].y, 7) + ']';
        }
        return text + ']';
    };
    std::string features = "{\"type\":\"FeatureCollection\",\"features\":[";
    bool first = true;
    const auto addFeature = [&](const char* type, const std::string& geometry) {
        if (!first) features += ",\n";
        first = false;
        features += std::string("{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"") + type +
                    "\",\"coordinates\":" + geometry + "}}";
    };
    for (const qvar::Vertex3& point : dataset.points) {
        if (std::isfinite(point.x) && std::isfinite(point.y) && nearFlight({point})) {
            addFeature("Point", '[' + number(point.x, 7) + ',' + number(point.y, 7) + ']');
        }
    }
    for (const auto& line : dataset.lineStrings) {
        if (nearFlight(line)) addFeature("LineString", coordinates(line));
    }
    // Each ring becomes a Polygon of its own, hence the extra pair of brackets around its
    // coordinates.
    for (const auto& ring : dataset.rings) {
        if (nearFlight(ring)) addFeature("Polygon", '[' + coordinates(ring) + ']');
    }
    features += "]}";

    std::string reasons = "[";
    // The position in this array is the code stored in the index, so the order must not change.
    for (std::size_t i = 0; i < reasons_.size(); ++i) reasons += (i > 0 ? "," : "") + javascriptString(reasons_[i]);
    reasons += ']';
    std::string meta = "qvarViewer.start({\n";
    meta += "\"frames\":" + std::to_string(index_.size()) + ",\n";
    meta += "\"frameRate\":" + number(frameRate_, 6) + ",\n";
    meta += "\"width\":" + std::to_string(width_) + ",\"height\":" + std::to_string(height_) + ",\n";
    meta += "\"chunkFrames\":" + std::to_string(kChunkFrames) + ",\n";
    meta += "\"gridColumns\":" + std::to_string(kGridColumns) + ",\"gridRows\":" + std::to_string(kGridRows) + ",\n";
    meta += "\"origin\":[" + number(originLongitude, 9) + ',' + number(originLatitude, 9) + "],\n";
    char stepText[40];
    // 17 significant digits let the step read back exactly. The fixed decimals of number would cut
    // it: at nine places 1.2345678e-5 becomes 0.000012346.
    std::snprintf(stepText, sizeof stepText, "%.17g", indexStep);
    meta += std::string("\"indexScale\":") + stepText + ",\n";
    meta += "\"reasons\":" + reasons + ",\n";
    meta += "\"tiles\":" + (tiles_.empty() ? std::string("null") : javascriptString(tiles_)) + ",\n";
    meta += "\"marking\":" + (marking_.empty() ? std::string("null") : javascriptString(marking_)) + ",\n";
    meta += "\"features\":" + features + ",\n";
    meta += "\"index\":\"" + base64(index) + "\"\n});\n";
    writeFile(folder / "data" / "meta.js", meta);

    std::filesystem::create_directories(folder / "leaflet");
    for (std::size_t i = 0; i < kViewerAssetCount; ++i) {
        const ViewerAsset& asset = kViewerAssets[i];
        // The size is passed explicitly, so an asset is copied whole even if it contains zero
        // bytes.
        writeFile(folder / asset.path, std::string(reinterpret_cast<const char*>(asset.data), asset.size));
    }
}

}  // namespace overlay
