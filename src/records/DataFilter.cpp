#include <cmath>

#include "qv_ar_engine/Records.h"
#include "records/MathConstants.h"

namespace qvar {
namespace {

constexpr double kTwoPi = 2.0 * kPi;

// Wraps an angle (radians) into (-pi, pi]. std::remainder is exact, so the
// result never lands a rounding error outside the interval.
double wrapAngle(double angle) {
    const double wrapped = std::remainder(angle, kTwoPi);
    return wrapped <= -kPi ? wrapped + kTwoPi : wrapped;
}

}  // namespace

double DataFilter::filter(double x) {
    samples_.push_back(x);
    if (samples_.size() > kWindow) {
        samples_.erase(samples_.begin());
    }
    if (samples_.size() < kWindow) {
        return x;
    }

    bool jumps = false;
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        if (std::fabs(samples_[i] - samples_[i - 1]) > kPi) {
            jumps = true;
            break;
        }
    }

    double sum = 0.0;
    if (!jumps) {
        for (double sample : samples_) {
            sum += sample;
        }
        return sum / static_cast<double>(kWindow);
    }

    // A heading that jitters across +pi/-pi: average the unwrapped series
    // (each later sample shifted by a multiple of 2 pi so that no step exceeds
    // pi), so that the mean lies between the samples, not on the opposite side.
    double offset = 0.0;
    sum = samples_[0];
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        const double step = samples_[i] - samples_[i - 1];
        offset -= kTwoPi * std::round(step / kTwoPi);
        sum += samples_[i] + offset;
    }
    return wrapAngle(sum / static_cast<double>(kWindow));
}

TelemetryFilters makeTelemetryFilters() {
    return {std::make_shared<DataFilter>(), std::make_shared<DataFilter>(),
            std::make_shared<DataFilter>(), std::make_shared<DataFilter>(),
            std::make_shared<DataFilter>()};
}

}  // namespace qvar
