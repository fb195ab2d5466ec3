#pragma once

// The rotation chain of a camera carried on a gimbal by an aircraft: a fixed
// mounting matrix (camera axes in the aircraft body frame), the gimbal's
// attitude relative to the body and the aircraft's attitude relative to the
// local north/east/down frame. Also holds the record of where each vertex of
// a clipped projection came from.
//
// Frames: body x forward, y right, z down; local north/east/down; ENU is
// east/north/up. Attitudes are (yaw, pitch, roll) in radians, applied as
// Rz(yaw) * Ry(pitch) * Rx(roll).

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "spatial/Geodesy.h"

namespace qvar {
namespace spatial {

/// Rz(yaw) * Ry(pitch) * Rx(roll), angles in radians, built through Eigen's
/// quaternions (z, then y, then x, Hamilton product). All-zero angles give the
/// identity exactly.
Eigen::Matrix3d rotationFromAngles(double yaw, double pitch, double roll);

/// The mounting matrix of mounting type 0 to 3; its columns are the camera's
/// x, y and z axes in the aircraft body frame. Type 1 (camera looking along its
/// -z axis, +x to the top of the image, +y to its left) is the one the system
/// uses. Any other type gives a matrix of not-a-number values.
Eigen::Matrix3d mountMatrix(int type);

/// Where one vertex of a clipped projection came from: for an input vertex
/// (`isVertex` true) its column index; for a near-plane crossing (`isVertex`
/// false) the index of the end vertex of the crossed segment.
struct VertexSource {
    int32_t index;
    bool isVertex;
};

/// The rotations of one camera. Shared by the copies of a DirectGeoreference.
struct DirectGeoreferenceData {
    Eigen::Matrix3d mount;        ///< camera axes in body coordinates (fixed)
    Eigen::Matrix3d gimbal;       ///< gimbal relative to the body
    Eigen::Matrix3d platform;     ///< body relative to north/east/down
    Eigen::Matrix3d nedToEnu;     ///< fixed swap of north and east, down negated
    Eigen::Matrix3d cameraToNed;  ///< platform * gimbal * mount
    Eigen::Matrix3d cameraToEnu;  ///< nedToEnu * cameraToNed
    Ellipsoid ellipsoid;          ///< WGS 84
};

/// A camera's rotation chain (shared with its copies) and its vertex-source
/// recording state (owned by this object). Not thread-safe.
class DirectGeoreference {
public:
    /// Identity gimbal and platform, the mounting matrix of `mountType`.
    explicit DirectGeoreference(int mountType = 1);

    /// Sets the aircraft's attitude (radians) and recomposes the chain.
    void setPlatformAttitude(double yaw, double pitch, double roll);
    /// Sets the gimbal's attitude relative to the body (radians) and
    /// recomposes the chain.
    void setGimbalAttitude(double yaw, double pitch, double roll);
    /// cameraToNed = (platform * gimbal) * mount; cameraToEnu = nedToEnu * cameraToNed.
    void recompose();

    /// The first mounting type (0, 1, 2, 3) whose matrix equals `matrix`
    /// element by element; 0 when none does.
    static int mountTypeOf(const Eigen::Matrix3d& matrix);
    /// mountTypeOf(mount).
    int mountType() const;

    const DirectGeoreferenceData& data() const { return *data_; }
    const Eigen::Matrix3d& cameraToNed() const { return data_->cameraToNed; }
    const Eigen::Matrix3d& cameraToEnu() const { return data_->cameraToEnu; }
    const Ellipsoid& ellipsoid() const { return data_->ellipsoid; }

    /// A copy with its own rotation data (not shared with this object).
    DirectGeoreference deepCopy() const;

    // Vertex-source recording. A clipped projection appends to `sources` only
    // while both `sourceRecording` and `sourcesArmed` are true, and disarms
    // afterwards, so each armed projection records one polyline.
    bool sourceRecording() const { return sourceRecording_; }
    void setSourceRecording(bool enabled) { sourceRecording_ = enabled; }
    bool sourcesArmed() const { return sourcesArmed_; }
    void armSources(bool armed) { sourcesArmed_ = armed; }
    bool recordingSources() const { return sourceRecording_ && sourcesArmed_; }
    const std::vector<VertexSource>& sources() const { return sources_; }
    void clearSources() { sources_.clear(); }
    void recordSource(VertexSource source) { sources_.push_back(source); }
    /// The list a clipped projection appends to: the sources while recording
    /// is on and armed, null otherwise.
    std::vector<VertexSource>* activeSources() { return recordingSources() ? &sources_ : nullptr; }
    /// Ends the armed recording after a clipped projection. Writes only when
    /// armed, so that projections that record nothing leave the state as it is.
    void disarmSources() {
        if (sourcesArmed_) {
            sourcesArmed_ = false;
        }
    }

private:
    std::shared_ptr<DirectGeoreferenceData> data_;
    bool sourceRecording_ = false;
    bool sourcesArmed_ = false;
    std::vector<VertexSource> sources_;
};

}  // namespace spatial
}  // namespace qvar
