#pragma once

// Numbers shared by every layer of the library.

#include <limits>

namespace qvar {

/// Half a turn (radians).
constexpr double kPi = 3.14159265358979323846;

/// The value of a coordinate that does not exist (a ray that never meets the
/// ground, a pixel of a singular calibration).
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace qvar
