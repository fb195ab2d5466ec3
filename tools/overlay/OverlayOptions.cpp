/*
 * Turns the command line into an OverlayOptions and builds the help text. parseOverlayOptions
 * makes one pass over the arguments, testing values on their own, then checks the combinations
 * once everything is known, so the order of the options does not matter to those checks. The
 * combination checks split three ways: a mux run that only copies, a run on a video, and a run on
 * telemetry with settings. Bad usage is reported as UsageError, and the first problem found ends
 * the parse. overlayHelp takes several of the defaults it prints from a default-constructed
 * OverlayOptions.
 */
#include "overlay/OverlayOptions.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "overlay/PrintableText.h"
#include "overlay/output/VideoOutput.h"

namespace overlay {
namespace {

// Converts the whole text or throws. from_chars ignores the locale, takes no leading space or plus
// sign and, for unsigned types, no minus sign, so "-1" for a std::size_t is refused. For double it
// does accept "inf" and "nan", which is why the callers that ask for a double test the result
// themselves.
template <typename Number>
Number number(const std::string& option, const std::string& text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test catches trailing text: "12px" converts 12 and stops at the p. An empty text and
    // a value too large for the type come back as an error code.
    if (error != std::errc() || end != text.data() + text.size()) {
        throw UsageError(option + ": '" + excerpt(text) + "' is not a number");
    }
    return value;
}

// Target boxes reach far beyond any frame but stay so far from the limits of
// the library's 32-bit pixels that no sum of a corner and a size can overflow.
constexpr int kTargetCoordinateLimit = 1 << 20;

// Takes long long so that callers can hand in a sum that int could not hold.
bool withinLimit(long long value) { return value >= -kTargetCoordinateLimit && value <= kTargetCoordinateLimit; }

// Splits at semicolons, then at commas: "10,20,30,40;50,60,0,0" gives two boxes, the second of
// zero size, which is allowed. The first bad item throws, so a list is taken whole or not at all.
qvar::TargetBoxes parseTargets(const std::string& option, const std::string& text) {
    qvar::TargetBoxes boxes;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ';')) {
        // Lets a trailing or doubled semicolon pass. A list of nothing but semicolons ends up
        // empty and is refused after the loop.
        if (item.empty()) continue;
        std::stringstream fields(item);
        std::string field;
        std::vector<int> values;
        while (std::getline(fields, field, ',')) values.push_back(number<int>(option, field));
        // The count comes first, since the later tests index up to 3. Corner and size are added as
        // long long: 1048576 + 2147483647 is 2148532223, beyond a 32-bit int. A box at x 1048570
        // with width 10 is refused because its right edge, 1048580, exceeds 1048576.
        if (values.size() != 4 || values[2] < 0 || values[3] < 0 || !withinLimit(values[0]) ||
            !withinLimit(values[1]) || !withinLimit(static_cast<long long>(values[0]) + values[2]) ||
            !withinLimit(static_cast<long long>(values[1]) + values[3])) {
            throw UsageError(option + ": '" + excerpt(item) +
                             "' is not a box x,y,width,height (pixels, sizes not negative, corners within " +
                             std::to_string(-kTargetCoordinateLimit) + " to " +
                             std::to_string(kTargetCoordinateLimit) + ")");
        }
        boxes.emplace_back(values[0], values[1], values[2], values[3]);
    }
    if (boxes.empty()) throw UsageError(option + ": no box given");
    return boxes;
}

// With a video the frames and the telemetry come from it, and the settings
// are optional (the frame size from the stream, the field of view from the
// telemetry).
void checkVideoOptions(const OverlayOptions& options) {
    if (options.dataset.empty()) throw UsageError("--dataset is required (see --help)");
    if (!options.frames.empty()) throw UsageError("--frames and --video: the video's frames are the pictures");
    // Only a list of boxes shows up here; --targets klv leaves targets empty and has its own test
    // in parseOverlayOptions.
    if (options.marker && !options.targets.empty()) {
        throw UsageError("--targets needs the 2D AR engine; the marker engine does no snapping");
    }
    // An offset of 0 given explicitly cannot be told from none and passes. --hfov is not tested
    // here, as it may also go with the video's own telemetry.
    if ((!options.columns.empty() || options.timeOffset != 0.0) && options.telemetry.empty()) {
        throw UsageError("--columns and --time-offset go with --telemetry FILE.csv");
    }
}

}  // namespace

// Options are applied in order, so a repeated one overwrites its earlier value. A value can follow
// as the next argument or after an equals sign. The combination checks after the loop have
// separate exits for help, a plain mux and a video; a new check must stand before the exit of each
// mode it applies to.
OverlayOptions parseOverlayOptions(const std::vector<std::string>& arguments) {
    OverlayOptions options;
    // Needed because options.out holds a default from the start, so its content cannot tell
    // whether --out was given.
    bool outGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first equals sign only, so --columns=time=Time,lat=GPS_Lat leaves
        // time=Time,lat=GPS_Lat as the value. Arguments that do not start with two dashes are not
        // split.
        const auto equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            // Kept apart from the value, because --out= carries an empty value and must not go on
            // to take the next argument.
            hasValue = true;
        }
        // Fetches the value and, in the two-argument form, moves i past it, so a second call for
        // the same option would swallow a further argument. The next argument is taken whatever it
        // looks like: --time-offset -2.5 works, and --out --strict names a folder called --strict.
        const auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            return arguments[++i];
        };
        // Turns --strict=1 into an error instead of ignoring the value.
        const auto noValue = [&]() {
            if (hasValue) throw UsageError(name + " takes no value");
        };

        if (name == "--help" || name == "-h") {
            noValue();
            // Parsing goes on after this, so an unknown option or a bad value later on the line
            // still throws.
            options.help = true;
        } else if (name == "--dataset") {
            // An empty value passes here and counts as not given in the checks after the loop; the
            // same goes for --settings, --telemetry and --frames.
            options.dataset = takeValue();
        } else if (name == "--settings") {
            options.settings = takeValue();
        } else if (name == "--telemetry") {
            options.telemetry = takeValue();
        } else if (name == "--telemetry-format") {
            const std::string format = takeValue();
            if (format == "auto") {
                options.telemetryFormat = TelemetryFormat::kAuto;
            } else if (format == "csv") {
                options.telemetryFormat = TelemetryFormat::kCsv;
            } else if (format == "binary") {
                options.telemetryFormat = TelemetryFormat::kBinary;
            } else if (format == "srt") {
                options.telemetryFormat = TelemetryFormat::kSubtitles;
            } else {
                throw UsageError(name + ": '" + excerpt(format) + "' is none of auto, csv, binary, srt");
            }
        } else if (name == "--frames") {
            options.frames = takeValue();
        } else if (name == "--video") {
            options.video = takeValue();
            if (options.video.empty()) throw UsageError(name + " needs a file or URL");
        } else if (name == "--png-out") {
            options.pngOut = takeValue();
            if (options.pngOut.empty()) throw UsageError(name + " needs a folder");
        } else if (name == "--out") {
            outGiven = true;
            options.out = takeValue();
            if (options.out.empty()) throw UsageError(name + " needs a folder");
        } else if (name == "--overwrite") {
            noValue();
            options.overwrite = true;
        } else if (name == "--strict") {
            noValue();
            options.strict = true;
        } else if (name == "--live") {
            noValue();
            options.live = true;
        } else if (name == "--results") {
            options.results = takeValue();
            if (options.results.empty()) throw UsageError(name + " needs a file name");
        } else if (name == "--marker") {
            noValue();
            options.marker = true;
        } else if (name == "--marker-height-offset") {
            const std::string text = takeValue();
            options.markerHeightOffset = number<double>(name, text);
            // number<double> lets "inf" and "nan" through, and either would spoil the vertex
            // heights the offset is added to.
            if (!std::isfinite(options.markerHeightOffset)) {
                throw UsageError(name + ": '" + excerpt(text) + "' is not a finite number of metres");
            }
        } else if (name == "--zone-a") {
            options.zoneWidthA = number<int>(name, takeValue());
        } else if (name == "--zone-b") {
            options.zoneWidthB = number<int>(name, takeValue());
        } else if (name == "--targets") {
            const std::string value = takeValue();
            // "klv": the detections the video carries with each frame.
            options.klvTargets = value == "klv";
            // Both members are assigned in either case, so the last --targets wins: boxes after
            // klv clear klvTargets, and klv after boxes empties the list. parseTargets returns at
            // least one box, so an empty list with klvTargets false means the option was absent.
            options.targets = options.klvTargets ? qvar::TargetBoxes{} : parseTargets(name, value);
        } else if (name == "--elevation") {
            options.elevation = takeValue();
            if (options.elevation.empty()) throw UsageError(name + " needs a raster file");
        } else if (name == "--elevation-datum") {
            options.elevationDatum = takeValue();
            // The comparison is exact, so egm96 is refused; the accepted text is stored as it is.
            if (options.elevationDatum != "EGM96" && options.elevationDatum != "ellipsoid") {
                throw UsageError(name + ": '" + options.elevationDatum + "' is neither EGM96 nor ellipsoid");
            }
        } else if (name == "--earth") {
            const std::string model = takeValue();
            if (model != "flat" && model != "ellipsoid") {
                throw UsageError(name + ": '" + excerpt(model) + "' is neither flat nor ellipsoid");
            }
            options.ellipsoidEarth = model == "ellipsoid";
        } else if (name == "--footprints") {
            options.footprints = takeValue();
            if (options.footprints.empty()) throw UsageError(name + " needs a file name");
        } else if (name == "--viewer") {
            options.viewer = takeValue();
            if (options.viewer.empty()) throw UsageError(name + " needs a folder");
        } else if (name == "--viewer-tiles") {
            options.viewerTiles = takeValue();
            // Each placeholder must appear, in whatever order. An empty template fails too, so a
            // non-empty viewerTiles further down means that the option was given.
            if (options.viewerTiles.find("{x}") == std::string::npos ||
                options.viewerTiles.find("{y}") == std::string::npos ||
                options.viewerTiles.find("{z}") == std::string::npos) {
                throw UsageError(name + ": '" + excerpt(options.viewerTiles) +
                                 "' is not a tile URL template with {z}, {x} and {y}");
            }
        } else if (name == "--first") {
            // Frame 0 is a valid start, so unlike --count and --encoders there is no lower limit
            // to test.
            options.first = number<std::size_t>(name, takeValue());
        } else if (name == "--count") {
            options.count = number<std::size_t>(name, takeValue());
            if (options.count == 0) throw UsageError(name + " must be at least 1");
        } else if (name == "--encoders") {
            options.encoders = number<std::size_t>(name, takeValue());
            if (options.encoders == 0) throw UsageError(name + " must be at least 1");
        } else if (name == "--hfov") {
            // Telemetry beside a video: the field of view, the CSV's columns, the clocks' offset.
            const std::string text = takeValue();
            const double degrees = number<double>(name, text);
            // Written as a negation so that nan fails as well, since comparing it gives false.
            // Both ends are excluded, because a pinhole camera has no usable focal length at 0 or
            // at 180 degrees.
            if (!(degrees > 0.0 && degrees < 180.0)) {
                throw UsageError(name + ": '" + excerpt(text) + "' is not a field of view between 0 and 180 degrees");
            }
            options.horizontalFieldOfView = degrees;
        } else if (name == "--columns") {
            options.columns = takeValue();
            if (options.columns.empty()) throw UsageError(name + " needs a column mapping");
        } else if (name == "--time-offset") {
            const std::string text = takeValue();
            options.timeOffset = number<double>(name, text);
            if (!std::isfinite(options.timeOffset)) {
                throw UsageError(name + ": '" + excerpt(text) + "' is not a finite number of seconds");
            }
        } else if (name == "--mux") {
            options.mux = takeValue();
            if (!VideoOutput::isTransportStreamPath(options.mux)) {
                throw UsageError(name + ": '" + excerpt(options.mux) + "' is not a transport stream (.ts) file name");
            }
        } else if (name == "--no-progress") {
            noValue();
            options.progress = false;
        } else {
            // Reports the argument as given, not just the part before the equals sign. Words
            // without dashes land here too, as the tool takes no positional arguments.
            throw UsageError("unknown option '" + excerpt(arguments[i]) + "' (see --help)");
        }
    }
    // Stands before the combination checks, so that --help alone does not complain about a missing
    // dataset.
    if (options.help) return options;
    // These detections come with the video's frames, so without a video there is nothing to take
    // them from. Past this test the branch without a video can rely on klvTargets being false.
    if (options.klvTargets && options.video.empty()) throw UsageError("--targets klv needs --video");
    // Needs a test of its own, because targets is empty for klv and the tests on targets further
    // down would let it pass.
    if (options.klvTargets && options.marker) {
        throw UsageError("--targets needs the 2D AR engine; the marker engine does no snapping");
    }
    if (!options.viewerTiles.empty() && options.viewer.empty()) throw UsageError("--viewer-tiles goes with --viewer");
    if (!options.mux.empty()) {
        // Tested for both mux modes at once, so the early exit for a plain copy can rely on a
        // video being named.
        if (options.video.empty()) throw UsageError("--mux goes with --video");
        // out is set from --mux below; refusing the pair keeps a given --out from being silently
        // replaced.
        if (outGiven) throw UsageError("--mux and --out: the --mux file is the output");
        // With a dataset the annotated video goes into the --mux file; without
        // one the video is copied.
        if (options.dataset.empty()) {
            // This exit skips checkVideoOptions, which would demand a dataset, so its test on
            // --frames is repeated here.
            if (!options.frames.empty()) throw UsageError("--frames and --video: the video's frames are the pictures");
            return options;
        }
        // Goes on to the video checks with out naming the transport stream, in place of the
        // default folder.
        options.out = options.mux;
    }
    if (!options.video.empty()) {
        checkVideoOptions(options);
        return options;
    }
    // From here on there is no video. Options that only make sense with one are refused instead of
    // being ignored.
    if (!options.pngOut.empty()) throw UsageError("--png-out goes with --video");
    if (options.telemetryFormat == TelemetryFormat::kSubtitles) {
        throw UsageError("--telemetry-format srt goes with --video: subtitle times pair with the video's frames");
    }
    // An explicit --time-offset 0 passes, as it equals the default.
    if (!options.columns.empty() || options.timeOffset != 0.0 || options.horizontalFieldOfView) {
        throw UsageError("--columns, --time-offset and --hfov go with --video");
    }
    if (options.live) throw UsageError("--live goes with --video");
    // The first entry spells out the pair type for the two after it, and its reference member
    // avoids copying the strings. The first empty one in this order is reported: with neither
    // settings nor telemetry given, the message names --settings.
    for (const auto& [option, value] : {std::pair<const char*, const std::string&>{"--dataset", options.dataset},
                                        {"--settings", options.settings},
                                        {"--telemetry", options.telemetry}}) {
        if (value.empty()) throw UsageError(std::string(option) + " is required (see --help)");
    }
    if (options.marker && !options.targets.empty()) {
        throw UsageError("--targets needs the 2D AR engine; the marker engine does no snapping");
    }
    return options;
}

// Fills a table first and lays it out in one loop afterwards, so wording and layout can change
// apart. Nothing ties the table to the parser: a new option needs a branch in parseOverlayOptions
// and an entry here.
std::string overlayHelp(const std::string& program) {
    // Source of several defaults printed below, so that changing one of them shows in the help by
    // itself. Defaults written out as text in the table, such as those of --time-offset and
    // --encoders, have to be edited by hand.
    const OverlayOptions defaults;
    struct Entry {
        const char* option;
        const char* text;  // lines of the description, each ended by a line end
        // A std::string, unlike the other two, since some defaults are joined together at run
        // time.
        std::string fallback;
    };
    // Prints a double without padding: 80.0 becomes 80, where std::to_string would give 80.000000.
    // Inside this function the name hides the number template above.
    const auto number = [](double value) {
        std::ostringstream text;
        text << value;
        return text.str();
    };
    // Printed in the order they stand here, group by group. A description needs a line end between
    // its lines, because the printing loop indents line by line.
    const std::vector<std::pair<const char*, std::vector<Entry>>> groups = {
        {"Inputs",
         {{"--dataset FILE",
           "vector dataset, any that GDAL opens (GeoJSON, GeoPackage, Shapefile,\n"
           "...), in any coordinate system it declares; one without a declared\n"
           "system is taken as longitude/latitude degrees\n",
           "required"},
          {"--settings FILE", "camera settings file (XML)\n", "required without --video"},
          {"--telemetry FILE",
           "per-frame telemetry: a CSV in degrees and metres with a header row,\n"
           "or a file of 46-byte telemetry records\n",
           "required without --video"},
          {"--telemetry-format F",
           "auto, csv, binary or srt (a drone's subtitle telemetry); auto takes csv\n"
           "for a name ending in .csv, srt for one ending in .srt\n",
           "default: auto"},
          {"--telemetry FILE with --video",
           "telemetry beside the video, instead of its own KLV or subtitles: a\n"
           "drone's .SRT subtitle file (frames paired by time), a CSV with\n"
           "--columns (paired by time), or the tool's own CSV or records (one per\n"
           "frame). Without it a video without KLV takes its own subtitle stream\n",
           "default: the video's KLV, else its subtitles"},
          {"--columns MAP",
           "the CSV's own column names and units, such as\n"
           "time=Time,lat=GPS_Lat,lon=GPS_Lon,alt=Alt_MSL:ft,gimbal_pitch=Pitch;\n"
           "fields time, lat, lon, alt, yaw, pitch, roll, fov, gimbal_yaw,\n"
           "gimbal_pitch, gimbal_roll, ground; units deg, rad, m, ft, s\n",
           "default: the tool's own column names"},
          {"--time-offset S", "seconds added to a frame's time to give the CSV's time\n", "default: 0"},
          {"--mux FILE.ts",
           "with --video and --telemetry (or the video's own subtitles): writes\n"
           "the video into a transport stream with a synchronous MISB ST 0601 KLV\n"
           "stream made from the telemetry, one packet per frame (the record's\n"
           "items, the time stamp, the frame centre and the corner points); the\n"
           "video is copied as it is, or with --dataset the annotated video\n",
           "default: none"},
          {"--hfov DEG", "the horizontal field of view, instead of the telemetry's\n",
           "default: from the telemetry (a drone's focal length)"},
          {"--frames PATH",
           "an image to draw every frame on, or a folder with one image per\n"
           "telemetry row, in file-name order; images of the settings' frame size\n",
           "default: none, a plain background"},
          {"--video FILE|URL",
           "instead of --telemetry and --frames: a video (MPEG-TS with a KLV stream\n"
           "of MISB ST 0601 packets, or any video FFmpeg reads) or a live stream\n"
           "(udp://, rtp://, srt://); frames and telemetry come from it, and\n"
           "--settings becomes optional (frame size from the stream, field of\n"
           "view from the telemetry). Ctrl-C ends a live stream with the output\n"
           "finished\n",
           "default: none"},
          {"--strict",
           "with --video: a video packet the decoder refuses ends the run with an\n"
           "error, instead of being skipped and counted; a subtitle block that\n"
           "cannot be read too\n",
           "default: off, damaged packets are skipped"},
          {"--live",
           "with --video FILE: read the file as a live stream, paced at its own\n"
           "clock, drawn and written frame by frame as a stream is (replays a\n"
           "recording as a feed)\n",
           "default: off, a file is read as fast as it goes"}}},
        {"Output",
         {{"--out DIR",
           "output folder, created when missing; one that is not empty is refused\n"
           "without --overwrite; its frame_NNNN.png files appear only when every\n"
           "frame was written\n",
           "default: " + defaults.out + "; with --video also FILE.mp4 (H.264) or FILE.ts\n"
           "      (H.264 with the input's KLV stream carried along)"},
          {"--png-out DIR", "with --video: also one PNG per frame into DIR\n", "default: none"},
          {"--overwrite",
           "write into an output folder that is not empty: the frames of an\n"
           "earlier run (frame_NNNN.png) are removed once every new frame is\n"
           "written, other files stay; replaces an earlier video (--out FILE),\n"
           "--results and --footprints file too. Without it no output replaces\n"
           "anything; a run's outputs all appear together at its end, or none\n",
           "default: off, a folder that is not empty is refused"},
          {"--results FILE",
           "also write what the library computed, one JSON line per drawn frame:\n"
           "frame, status and reason, pixels of points, lines and zones, the\n"
           "targets and the ground point of the image centre\n",
           "default: none"},
          {"--first N",
           "first frame to draw, from 0; earlier frames still go through the\n"
           "library, so that its smoothing is that of a whole run\n",
           "default: " + std::to_string(defaults.first)},
          {"--count N", "number of frames to draw\n", "default: all"},
          {"--encoders N", "threads that encode the images (frames stay in order)\n",
           "default: one per processor, at most 4"},
          {"--no-progress", "no progress bar on standard error\n", "default: progress shown"}}},
        {"2D AR engine (the default)",
         {{"--zone-a W", "zone A width in 1e-5 degrees, about a metre\n",
           "default: " + std::to_string(defaults.zoneWidthA)},
          {"--zone-b W", "zone B width in 1e-5 degrees\n", "default: " + std::to_string(defaults.zoneWidthB)},
          {"--targets LIST",
           "target boxes x,y,width,height in pixels, separated by ';'; switches\n"
           "target snapping on and draws the boxes, their snapped positions and\n"
           "their ground positions; 'klv' takes each frame's own detections from\n"
           "the video's KLV (item 74, or a stream of VMTI packets), drawn with\n"
           "their id and confidence\n",
           "default: none, snapping off"}}},
        {"Marker engine",
         {{"--marker",
           "run the marker engine (computeMarkers) instead: the dataset's points\n"
           "are the point markers, its line strings lines A, its polygon rings\n"
           "lines B\n",
           "default: off"},
          {"--marker-height-offset M",
           "metres added to the dataset's heights for the marker lists; 80 puts\n"
           "them where the 2D AR engine puts the dataset\n",
           "default: " + number(defaults.markerHeightOffset)}}},
        {"Ground",
         {{"--elevation FILE",
           "elevation model (any raster GDAL opens, in any coordinate system):\n"
           "pixel-to-ground meets it and the dataset lies on it; with --video\n"
           "also when the settings are generated from the stream\n",
           "default: none, the plane 50 m above the telemetry's ground height"},
          {"--elevation-datum D", "EGM96 (heights above mean sea level) or ellipsoid (WGS 84)\n",
           "default: " + defaults.elevationDatum},
          {"--earth MODEL",
           "flat (a flat local frame around the camera) or ellipsoid (rays, the\n"
           "dataset and the footprints on the WGS 84 ellipsoid, which tells for\n"
           "features far from the camera); with --elevation the library takes\n"
           "the ellipsoid anyway\n",
           "default: flat"},
          {"--footprints FILE",
           "writes every drawn frame's ground footprint, its centre's ground point\n"
           "and the flight track into a vector file (.gpkg, .geojson, .kml, ...),\n"
           "with the frame number; with --video every annotated frame, also with\n"
           "its KLV precision time stamp as a UTC date and time (field time);\n"
           "with --targets also each target's ground point (layer detections, or\n"
           "FILE_detections beside a format of one layer)\n",
           "default: none"},
          {"--viewer DIR",
           "writes a map viewer into DIR: open DIR/index.html in a browser (from\n"
           "the folder or any web server; no network needed) for the overlay video\n"
           "beside a map that follows it: the dataset's features near the flight,\n"
           "the track, each frame's footprint and centre; a click in the video marks\n"
           "its ground point, a click on the map lists the frames that saw it\n",
           "default: none"},
          {"--viewer-tiles URL",
           "with --viewer: a background map from your own tile server, a URL\n"
           "template such as https://tiles.example.org/{z}/{x}/{y}.png\n",
           "default: none, the dataset's features are the map"}}},
        {"Other", {{"--help", "this text\n", "default: off"}}},
    };

    std::ostringstream help;
    help << "Usage: " << program << " --dataset FILE --settings FILE --telemetry FILE [options]\n"
         << "   or: " << program << " --dataset FILE --video FILE|URL [--out FILE.mp4|FILE.ts|DIR] [options]\n\n"
         << "Draws what the qv_ar_engine library computes for each frame of a flight\n"
         << "onto the frame and writes one PNG per frame. The library's diagnostic\n"
         << "lines go to standard output, the tool's messages to standard error.\n";
    for (const auto& [group, entries] : groups) {
        help << "\n" << group << ":\n";
        for (const Entry& entry : entries) {
            help << "  " << entry.option << "\n";
            std::istringstream lines(entry.text);
            // The six spaces are added per line, so the table's descriptions carry no indentation.
            // The line end that closes a description yields no extra empty line, because getline
            // stops at the end of the text.
            for (std::string line; std::getline(lines, line);) help << "      " << line << "\n";
            // The fallback goes between the brackets in one piece, without being split; one that
            // spans two lines, as that of --out does, brings its own six spaces.
            help << "      (" << entry.fallback << ")\n";
        }
    }
    help << "\nExit status: 0 when every frame was written, 2 for bad input (the\n"
         << "message names the file and what is wrong), 1 for other failures, 130\n"
         << "when interrupted. On failure nothing is left in the output folder.\n";
    return help.str();
}

}  // namespace overlay
