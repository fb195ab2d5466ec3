/*
 * Turns each frame's overlay into one line of JSON and gathers the lines in a staging file that
 * gets its final name only through the run's OutputCommit. resultLine builds the text without
 * touching a file. The calls go add, finish, addTo, then the commit, whose callback sets
 * committed_; until then the destructor removes the staging file.
 */
#include "overlay/output/ResultsFile.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "overlay/input/InputError.h"
#include "overlay/output/OutputCommit.h"

namespace overlay {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::ordered_json;

constexpr int kInvalid = INT_MIN;  // the library's pixel for a position it cannot compute

json pixel(const cv::Point& p) {
    // One bad coordinate voids the pair: (kInvalid, 5) becomes null, not [null, 5]. The null keeps
    // its place in the list, so later points keep their index.
    if (p.x == kInvalid || p.y == kInvalid) return nullptr;
    return json::array({p.x, p.y});
}

json pixels(const std::vector<cv::Point>& points) {
    json list = json::array();
    for (const cv::Point& p : points) list.push_back(pixel(p));
    return list;
}

json polylines(const qvar::PixelPolylines& lines) {
    json list = json::array();
    for (const auto& line : lines) list.push_back(pixels(line));
    return list;
}

json ground(const qvar::Vertex3& position) {
    // JSON has no NaN or infinity, so one such coordinate makes the whole position null.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) return nullptr;
    return json{{"longitude_deg", position.x}, {"latitude_deg", position.y}, {"height_m", position.z}};
}

}  // namespace

std::string resultLine(std::size_t frameNumber, std::optional<double> timeSeconds, const char* engine,
                       bool markerMode, const FrameOverlay& overlay) {
    // ordered_json keeps keys in insertion order, so the order of these assignments is the order
    // in the line.
    json line = json::object();
    line["frame"] = frameNumber;
    line["time_s"] = timeSeconds ? json(*timeSeconds) : json(nullptr);
    line["engine"] = engine;
    line["status"] = overlay.refused ? "refused" : "accepted";
    line["reason"] = overlay.refused ? json(overlay.refusal) : json(nullptr);
    line["points"] = pixels(overlay.points);
    if (markerMode) {
        line["lines_a"] = polylines(overlay.lines);
        line["lines_b"] = polylines(overlay.linesB);
    } else {
        line["lines"] = polylines(overlay.lines);
        line["zones_a"] = polylines(overlay.zonesA);
        line["zones_b"] = polylines(overlay.zonesB);
        json targets = json::array();
        for (const TargetMark& target : overlay.targets) {
            json entry{{"box", {target.box.x, target.box.y, target.box.width, target.box.height}},
                       {"zone", target.zone},
                       {"snapped", target.snapped},
                       {"ground", ground(target.position)}};
            // Without an id both keys are absent; with one, confidence is always there, null when
            // unknown.
            if (target.id) {
                entry["id"] = *target.id;
                entry["confidence"] = target.confidence ? json(*target.confidence) : json(nullptr);
            }
            targets.push_back(entry);
        }
        line["targets"] = targets;
    }
    line["centre"] = ground(overlay.centre);
    if (!overlay.securityMarking.empty()) line["security_marking"] = overlay.securityMarking;
    // Text from outside (a reason) could hold bytes that are not UTF-8; they
    // are replaced rather than thrown at the end of a long run.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

ResultsFile::ResultsFile(const std::string& path, bool overwrite) : path_(path), overwrite_(overwrite) {
    std::error_code error;
    // symlink_status does not follow a link, so a link at the path is refused even with overwrite,
    // whether or not its target exists.
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) throw InputError(path, "the results path exists and is not a regular file");
        if (!overwrite) throw InputError(path, "the results file exists; --overwrite replaces it");
    }
    const fs::path file(path);
    // A bare name such as "results.jsonl" has an empty parent path, which would fail the folder
    // check below.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) throw InputError(path, "the folder of the results file does not exist");
    // Hidden beside its final name, so that commit is a rename within one file system.
    staging_ = runUniquePath(folder.string(), file.filename().string());
    try {
        file_.emplace(staging_, path, "the results");
    } catch (const OutputFileError& failure) {
        throw InputError(path, "cannot create the results file: " + failure.reason());
    }
}

ResultsFile::~ResultsFile() {
    if (committed_) return;
    file_.reset();
    std::error_code error;
    fs::remove(staging_, error);
}

void ResultsFile::add(const std::string& line) { file_->write(line + "\n"); }

void ResultsFile::finish() {
    // A second call does nothing. No add may follow, since file_ is then empty.
    if (!file_) return;
    file_->finish();
    file_.reset();
}

void ResultsFile::addTo(OutputCommit& commit) {
    commit.move(staging_, path_, overwrite_);
    // Runs during commit and holds this, so the object must outlive the commit. If the commit
    // fails, committed_ stays false and the destructor removes the staging file.
    commit.afterCommit([this] { committed_ = true; });
}

}  // namespace overlay
