/*
 * Composes a camera's mounting, gimbal and aircraft rotations into matrices that take camera
 * directions to north/east/down and east/north/up. Each attitude setter replaces one factor and
 * then recomposes, so the derived matrices match their factors after every call. The factors sit
 * behind a shared pointer: setting an attitude on one object also changes its plain copies, and
 * deepCopy() breaks that link.
 */
#include "spatial/DirectGeoreference.h"

#include <Eigen/Geometry>

#include "records/MathConstants.h"

namespace qvar {
namespace spatial {

Eigen::Matrix3d rotationFromAngles(double yaw, double pitch, double roll) {
    const Eigen::Quaterniond rotation = Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ())) *
                                        Eigen::Quaterniond(Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY())) *
                                        Eigen::Quaterniond(Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()));
    return rotation.toRotationMatrix();
}

Eigen::Matrix3d mountMatrix(int type) {
    Eigen::Matrix3d m;
    switch (type) {
        case 0:
            m << 0, 0, 1,
                 1, 0, 0,
                 0, 1, 0;
            break;
        case 1:
            m << 0, 0, -1,
                 0, -1, 0,
                 -1, 0, 0;
            break;
        case 2:
            m << 0, 0, -1,
                 0, 1, 0,
                 1, 0, 0;
            break;
        case 3:
            m << 0, 0, -1,
                 1, 0, 0,
                 0, -1, 0;
            break;
        default:
            // Not-a-number never compares equal, even to itself, so mountTypeOf() finds no match
            // for this matrix and returns 0.
            m.setConstant(kNaN);
            break;
    }
    return m;
}

DirectGeoreference::DirectGeoreference(int mountType)
    : data_(std::make_shared<DirectGeoreferenceData>()) {
    data_->mount = mountMatrix(mountType);
    data_->gimbal.setIdentity();
    data_->platform.setIdentity();
    // Takes (north, east, down) to (east, north, up): (1, 2, 3) becomes (2, 1, -3).
    data_->nedToEnu << 0, 1, 0,
                       1, 0, 0,
                       0, 0, -1;
    recompose();
}

void DirectGeoreference::setPlatformAttitude(double yaw, double pitch, double roll) {
    data_->platform = rotationFromAngles(yaw, pitch, roll);
    recompose();
}

void DirectGeoreference::setGimbalAttitude(double yaw, double pitch, double roll) {
    data_->gimbal = rotationFromAngles(yaw, pitch, roll);
    recompose();
}

void DirectGeoreference::recompose() {
    // The rightmost factor acts first: camera to body, body through the gimbal, then aircraft to
    // north/east/down. cameraToEnu reads cameraToNed, so it comes last.
    const Eigen::Matrix3d platformGimbal = data_->platform * data_->gimbal;
    data_->cameraToNed = platformGimbal * data_->mount;
    data_->cameraToEnu = data_->nedToEnu * data_->cameraToNed;
}

int DirectGeoreference::mountTypeOf(const Eigen::Matrix3d& matrix) {
    for (int type = 0; type <= 3; ++type) {
        // Exact comparison is enough because the entries are only 0, 1 and -1, set directly and
        // not computed.
        if (matrix == mountMatrix(type)) {
            return type;
        }
    }
    return 0;
}

int DirectGeoreference::mountType() const {
    return mountTypeOf(data_->mount);
}

DirectGeoreference DirectGeoreference::deepCopy() const {
    DirectGeoreference copy(*this);
    // The copy above still shares the rotations; this gives it its own. The recording flags and
    // sources were already copied by value.
    copy.data_ = std::make_shared<DirectGeoreferenceData>(*data_);
    return copy;
}

}  // namespace spatial
}  // namespace qvar
