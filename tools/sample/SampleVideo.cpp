/*
 * Renders a flight over the sample town into a video whose pictures and KLV packets come from the
 * same telemetry rows. writeSampleVideo reads the flight, the camera's frame size and the town,
 * builds a fixed patchwork of fields, then for each row projects the fields and the town with two
 * marker engines and paints them from the ground up. sampleLocalSet turns the row's values into
 * metadata, to which sampleDetections adds drifting boxes when they are asked for. The noise has
 * fixed seeds, so it repeats from run to run.
 */
#include "sample/SampleVideo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "qv_ar_engine/EngineConstants.h"
#include "qv_ar_engine/KlvItems.h"
#include "overlay/input/InputError.h"
#include "overlay/engine/MarkerLists.h"
#include "overlay/engine/SettingsFrameSize.h"
#include "overlay/input/TelemetryFile.h"
#include "overlay/output/VideoOutput.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace overlay {
namespace {

// The ground is drawn at the height the library lifts the dataset by, so
// that features lie on it.
constexpr double kDatasetLift = qvar::kDatasetHeightOffsetMetres;
// The fields of the ground: square cells of about kCellMetres around the
// town's centre, kCellsPerSide of them along each side.
constexpr double kTownLatitude = 47.2685;
constexpr double kTownLongitude = 11.3935;
constexpr double kCellMetres = 40.0;
// 60 cells of 40 m make a square of 2400 m a side, 1200 m each way from the centre.
constexpr int kCellsPerSide = 60;
constexpr double kMetresPerDegreeLatitude = 111132.0;
// Pixels beyond this are outside any sensible picture: a polygon reaching
// them is cut off there, so that the filling stays in integer range.
constexpr int kPixelLimit = 20000;
// Marks a vertex that has no position. It must be tested before clamping, which would turn it into
// an ordinary coordinate of -20000.
constexpr int kInvalidPixel = INT_MIN;

double wrap360(double degrees) {
    // std::fmod keeps the sign of its argument, so -90 comes back as -90 and needs the extra turn
    // to become 270.
    double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0.0 ? wrapped + 360.0 : wrapped;
}

// A stable pseudo-random number in [0, 1) for a cell.
double cellNoise(int row, int column, unsigned salt) {
    // Unsigned arithmetic wraps on overflow, so the large products are well defined. The salt
    // gives one cell several different numbers: makeGround uses 1 for the kind of field and 2 for
    // its shade.
    std::uint32_t h = static_cast<std::uint32_t>(row) * 73856093u ^ static_cast<std::uint32_t>(column) * 19349663u ^
                      salt * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / 16777216.0;
}

// The two lists run in parallel: colours[i] fills the ring linesB[i], so both have to grow
// together.
struct Ground {
    MarkerLists lists;      // the cells as rings (linesB)
    std::vector<cv::Scalar> colours;
};

Ground makeGround() {
    Ground ground;
    const double dLat = kCellMetres / kMetresPerDegreeLatitude;
    // A degree of longitude shrinks with the cosine of the latitude, so the same 40 m take more
    // degrees eastwards than northwards.
    const double dLon = kCellMetres / (kMetresPerDegreeLatitude * std::cos(kTownLatitude * qvar::kDegreesToRadians));
    const double half = kCellsPerSide / 2.0;
    for (int row = 0; row < kCellsPerSide; ++row) {
        for (int column = 0; column < kCellsPerSide; ++column) {
            const double lat0 = kTownLatitude + (row - half) * dLat;
            const double lon0 = kTownLongitude + (column - half) * dLon;
            ground.lists.linesB.push_back({{lon0, lat0, kDatasetLift},
                                           {lon0 + dLon, lat0, kDatasetLift},
                                           {lon0 + dLon, lat0 + dLat, kDatasetLift},
                                           {lon0, lat0 + dLat, kDatasetLift},
                                           {lon0, lat0, kDatasetLift}});
            // Meadows and fields in greens and browns (blue, green, red).
            const double kind = cellNoise(row, column, 1);
            const double shade = 0.85 + 0.3 * cellNoise(row, column, 2);
            const cv::Scalar base = kind < 0.55   ? cv::Scalar(60, 140, 90)
                                    : kind < 0.8 ? cv::Scalar(70, 160, 150)
                                                 : cv::Scalar(60, 110, 140);
            ground.colours.push_back(base * shade);
        }
    }
    return ground;
}

// The ring as a polygon to fill; empty when a vertex has no position.
std::vector<cv::Point> fillable(const std::vector<cv::Point>& ring) {
    std::vector<cv::Point> polygon;
    for (const cv::Point& p : ring) {
        // One vertex without a position drops the whole polygon, since filling the remaining
        // vertices would give a different shape.
        if (p.x == kInvalidPixel || p.y == kInvalidPixel) return {};
        polygon.emplace_back(std::clamp(p.x, -kPixelLimit, kPixelLimit), std::clamp(p.y, -kPixelLimit, kPixelLimit));
    }
    return polygon;
}

// Takes the line two vertices at a time, so a vertex without a position costs only the segments
// that touch it and the rest is still drawn.
void drawPolyline(cv::Mat& image, const std::vector<cv::Point>& line, const cv::Scalar& colour, int thickness) {
    for (std::size_t i = 1; i < line.size(); ++i) {
        const std::vector<cv::Point> pair = fillable({line[i - 1], line[i]});
        if (pair.size() == 2) cv::line(image, pair[0], pair[1], colour, thickness, cv::LINE_AA);
    }
}

}  // namespace

qvar::klv::UasDatalinkSet sampleLocalSet(const TelemetryValues& values, double sensorAspect, std::size_t frame,
                                         double framesPerSecond, std::uint64_t startMicroseconds) {
    qvar::klv::UasDatalinkSet set;
    // Frame 3 at 2 frames per second lies 1500000 microseconds after the start. Working from the
    // frame number keeps rounding errors from adding up over the flight.
    set.timestamp = startMicroseconds + static_cast<std::uint64_t>(std::llround(frame * 1e6 / framesPerSecond));
    set.version = 17;
    set.platformHeading = wrap360(values[kYawField]);
    set.platformPitch = values[kPitchField];
    set.platformRoll = values[kRollField];
    set.platformPitchFullRange = values[kPitchField];
    set.platformRollFullRange = values[kRollField];
    set.sensorLatitude = values[kLatitudeField];
    set.sensorLongitude = values[kLongitudeField];
    set.sensorTrueAltitude = values[kAltitudeField];
    set.frameCenterElevation = values[kGroundHeightField];
    set.horizontalFieldOfView = values[kFieldOfViewField];
    // The aspect scales the tangent of the half-angle, not the angle itself: 60 degrees across
    // with an aspect of 0.5625 gives 2 * atan(0.577 * 0.5625), about 36 degrees.
    set.verticalFieldOfView =
        2.0 * std::atan(std::tan(values[kFieldOfViewField] * 0.5 * qvar::kDegreesToRadians) * sensorAspect) *
        qvar::kRadiansToDegrees;
    set.sensorRelativeAzimuth = wrap360(values[kGimbalYawField]);
    set.sensorRelativeElevation = values[kGimbalPitchField];
    set.sensorRelativeRoll = wrap360(values[kGimbalRollField]);
    return set;
}

// The count has to be at least 1, because the number of columns is a divisor; writeSampleVideo
// calls this only with detections above 0. For 5 boxes in 1920 x 1080 there are 3 columns and 2
// rows of 640 x 540 cells, with boxes of 213 x 180.
qvar::klv::VmtiSet sampleDetections(std::size_t count, std::size_t frame, cv::Size size) {
    qvar::klv::VmtiSet set;
    const auto width = static_cast<std::uint64_t>(size.width);
    const auto height = static_cast<std::uint64_t>(size.height);
    set.frameWidth = width;
    set.frameHeight = height;
    set.frameNumber = frame;
    set.totalTargets = count;
    set.reportedTargets = count;
    // A grid of about square cells, one box each, a third of its cell wide.
    const auto columns = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    const std::uint64_t rows = (count + columns - 1) / columns;
    const std::uint64_t cellWidth = std::max<std::uint64_t>(width / columns, 3);
    const std::uint64_t cellHeight = std::max<std::uint64_t>(height / rows, 3);
    const std::uint64_t boxWidth = std::max<std::uint64_t>(cellWidth / 3, 1);
    const std::uint64_t boxHeight = std::max<std::uint64_t>(cellHeight / 3, 1);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t drift = (frame * 4) % (width - boxWidth);
        // The modulo keeps the right edge inside the frame. In the example above, k = 4 starts at
        // 640 + 213 = 853; at frame 300 the drift is 1200, and 2053 % 1707 puts the box at 346.
        const std::uint64_t left = (k % columns * cellWidth + cellWidth / 3 + drift) % (width - boxWidth);
        const std::uint64_t top = k / columns * cellHeight + cellHeight / 3;
        qvar::klv::VmtiTarget target;
        target.id = k + 1;
        // Rows and columns are counted from 1 here and the bottom right corner is inclusive: left
        // 853 with width 213 spans columns 854 to 1066.
        target.boundaryTopLeft = qvar::klv::pixelNumberOf({top + 1, left + 1}, width);
        target.boundaryBottomRight = qvar::klv::pixelNumberOf({top + boxHeight, left + boxWidth}, width);
        target.confidence = static_cast<std::uint8_t>(50 + k % 50);
        set.targets.push_back(target);
    }
    return set;
}

std::size_t writeSampleVideo(const SampleVideoSettings& settings) {
    const std::vector<TelemetryFrame> flight = readTelemetry(settings.flight, TelemetryFormat::kAuto);
    const std::size_t count = settings.frames == 0 ? flight.size() : std::min(settings.frames, flight.size());
    const cv::Size cameraSize = readSettingsFrameSize(settings.settings);
    // The camera's pixels are square (see its settings), so its sensor's
    // aspect is that of its frame.
    const double sensorAspect = static_cast<double>(cameraSize.height) / cameraSize.width;
    const MarkerLists town = readMarkerLists(settings.dataset, kDatasetLift);
    const Ground ground = makeGround();
    std::shared_ptr<qvmarker::MarkerEngine> groundEngine;
    std::shared_ptr<qvmarker::MarkerEngine> townEngine;
    try {
        groundEngine = qvmarker::createMarkerEngine(settings.settings);
        townEngine = qvmarker::createMarkerEngine(settings.settings);
    } catch (const std::invalid_argument& error) {
        throw InputError(settings.settings, std::string("the marker engine cannot load it: ") + error.what());
    }

    const int fpsNumerator = static_cast<int>(std::lround(settings.framesPerSecond * 1000));
    VideoOutput out(settings.out, settings.size, {fpsNumerator, 1000}, KlvMode::kSynchronous);
    const std::uint64_t start = 1767225600000000ull;  // 2026-01-01 00:00 UTC
    cv::RNG noise(12345);
    const int roadWidth = std::max(2, settings.size.width / 160);
    for (std::size_t i = 0; i < count; ++i) {
        const qvar::TelemetryRecord& record = flight[i].record;
        cv::Mat image(settings.size, CV_8UC3, cv::Scalar(70, 120, 95));

        qvar::PixelPoints points;
        qvar::PixelPolylines linesA, cells;
        // The image goes in as a bare pointer with its width and height but no row stride, which
        // fits because a freshly allocated cv::Mat has no gaps between rows. Using
        // ground.colours[c] below relies on the cells coming back in the order of the rings.
        groundEngine->computeMarkers(image.data, image.cols, image.rows, record, {}, {}, ground.lists.linesB, points,
                                     linesA, cells);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::vector<cv::Point> polygon = fillable(cells[c]);
            if (polygon.size() >= 3) cv::fillConvexPoly(image, polygon, ground.colours[c], cv::LINE_AA);
        }
        // A grain over the fields, as a real picture has.
        cv::Mat grain(image.size(), CV_16SC3);
        // Signed 16-bit values hold the negative half of the noise; the conversion back to 8 bits
        // clamps the sum to 0 to 255.
        noise.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(2));
        cv::Mat grainy;
        image.convertTo(grainy, CV_16SC3);
        grainy += grain;
        grainy.convertTo(image, CV_8UC3);

        qvar::PixelPoints townPoints;
        qvar::PixelPolylines roads, areas;
        townEngine->computeMarkers(image.data, image.cols, image.rows, record, town.points, town.linesA, town.linesB,
                                   townPoints, roads, areas);
        // The areas in dataset order: square (paving), park, its pond, school grounds.
        const cv::Scalar areaColours[] = {cv::Scalar(150, 170, 180), cv::Scalar(70, 170, 80),
                                          cv::Scalar(170, 120, 60), cv::Scalar(120, 170, 200)};
        // Later areas paint over earlier ones, so the pond has to follow its park in the dataset.
        for (std::size_t a = 0; a < areas.size(); ++a) {
            const std::vector<cv::Point> polygon = fillable(areas[a]);
            if (polygon.size() >= 3) {
                cv::fillPoly(image, std::vector<std::vector<cv::Point>>{polygon}, areaColours[a % 4], cv::LINE_AA);
            }
        }
        for (const auto& road : roads) {
            // The darker stroke of double width goes first and stays visible as an edge: at a
            // width of 1920 it is 24 pixels under 12, leaving 6 on either side.
            drawPolyline(image, road, cv::Scalar(90, 90, 95), roadWidth * 2);
            drawPolyline(image, road, cv::Scalar(150, 150, 155), roadWidth);
        }
        for (const cv::Point& p : townPoints) {
            const std::vector<cv::Point> at = fillable({p});
            if (at.empty()) continue;
            cv::rectangle(image, cv::Rect(at[0].x - roadWidth * 2, at[0].y - roadWidth * 2, roadWidth * 4,
                                          roadWidth * 4),
                          cv::Scalar(60, 70, 170), cv::FILLED);
        }

        const double time = i / settings.framesPerSecond;
        std::vector<std::uint8_t> klv = qvar::klv::encodeUasDatalinkSet(
            sampleLocalSet(flight[i].values, sensorAspect, i, settings.framesPerSecond, start));
        if (settings.detections > 0) {
            // The detections travel inside the same packet: the encoded set is taken apart into
            // items, the VMTI item is appended and the whole is encoded again.
            std::vector<qvar::klv::KlvItem> items =
                qvar::klv::decodeUasDatalinkItems(klv.data(), klv.size()).items.items;
            items.push_back(qvar::klv::uasVmtiItem(sampleDetections(settings.detections, i, settings.size)));
            klv = qvar::klv::encodeUasDatalinkItems(items);
        }
        out.writeKlv(klv.data(), klv.size(), time);
        out.writeFrame(image, time);
    }
    out.finish();
    return count;
}

}  // namespace overlay
