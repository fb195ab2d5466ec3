#pragma once

// The floating-point-to-integer mapping IMAPB(a, b, L) of the MISB sets: a
// value in [a, b] becomes an unsigned integer of L bytes whose top bit is
// clear, in steps of a power of two; integers with the top bit set stand for
// infinities, NaN and other reserved values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace qvar {
namespace klv {
namespace coding {

class Imapb {
public:
    Imapb(double minimum, double maximum, std::size_t length) : minimum_(minimum), length_(length) {
        const int rangePower = static_cast<int>(std::ceil(std::log2(maximum - minimum)));
        dataPower_ = static_cast<int>(8 * length) - 1;
        forward_ = std::ldexp(1.0, dataPower_ - rangePower);
        reverse_ = std::ldexp(1.0, rangePower - dataPower_);
        // Zero is kept exact when the range spans it.
        zeroOffset_ = minimum < 0 && maximum > 0 ? forward_ * minimum - std::floor(forward_ * minimum) : 0.0;
        maximum_ = maximum;
    }

    double step() const { return reverse_; }

    /// The value of an integer; nothing for a reserved one (top bit set), with
    /// special then the infinity or NaN it stands for.
    std::optional<double> decode(std::uint64_t integer, double& special) const {
        if (isReserved(integer)) {
            special = specialValue(static_cast<std::uint8_t>(integer >> (8 * length_ - 8)));
            return std::nullopt;
        }
        return reverse_ * (static_cast<double>(integer) - zeroOffset_) + minimum_;
    }

    /// The integer of a value: nothing when the value lies above b or below
    /// what integer 0 stands for; an infinity or NaN becomes its reserved
    /// integer.
    std::optional<std::uint64_t> encode(double value) const {
        if (std::isnan(value)) return reservedOf(0xD0);
        if (std::isinf(value)) return reservedOf(value > 0 ? 0xC8 : 0xE8);
        if (!(value <= maximum_)) return std::nullopt;
        double integer = std::floor(forward_ * (value - minimum_) + zeroOffset_);
        const double largest = std::ldexp(1.0, dataPower_) - 1.0;
        // A value decoded from an integer gives that integer back, even where
        // the product lands a rounding below it.
        if (integer < largest && reverse_ * (integer + 1 - zeroOffset_) + minimum_ <= value) integer += 1;
        // Below the minimum only what integer 0 stands for (with the zero
        // offset it lies a fraction of a step below); the maximum itself may
        // need the one integer past the largest, and gets the largest.
        if (integer < 0) return std::nullopt;
        return static_cast<std::uint64_t>(integer < largest ? integer : largest);
    }

    bool isReserved(std::uint64_t integer) const { return dataPower_ < 64 && (integer >> dataPower_) != 0; }

private:
    std::uint64_t reservedOf(std::uint8_t firstByte) const {
        return static_cast<std::uint64_t>(firstByte) << (8 * length_ - 8);
    }

    static double specialValue(std::uint8_t firstByte) {
        switch (firstByte & 0xF8) {
            case 0xC8: return std::numeric_limits<double>::infinity();
            case 0xE8: return -std::numeric_limits<double>::infinity();
            default: return std::numeric_limits<double>::quiet_NaN();
        }
    }

    double minimum_;
    double maximum_ = 0;
    std::size_t length_;
    int dataPower_ = 0;
    double forward_ = 1;
    double reverse_ = 1;
    double zeroOffset_ = 0;
};

}  // namespace coding
}  // namespace klv
}  // namespace qvar
