#pragma once

// The projection kernel's first pass, built once for the baseline instruction
// set and, on x86-64, once more for AVX2; the kernel picks one at run time.
//
// Both builds compile the same loops (ProjectionFirstPass.inc) with the same
// operations in the same order and without contraction into fused
// multiply-adds, so they give the same bits; the wider build only does more
// vertices per instruction. The AVX2 build lives in a translation unit of its
// own whose every function has internal linkage but its entry point, so that
// no function shared with the rest of the program (an inline function of a
// header, a template) is ever compiled for AVX2 and picked by the linker for
// a machine without it. This header therefore declares plain data and
// functions only.

#include <cstddef>
#include <cstdint>

namespace qvar {
namespace spatial {

/// A frame's constants of the first pass as plain values: the local frame
/// around the camera, the move onto the plane below it, the near plane, the
/// rotation and the pixel mapping (see GroundProjection and PixelMapping).
struct FirstPassConstants {
    double originLatitude;      ///< radians
    double originLongitude;     ///< radians
    double originLongitudeDeg;  ///< degrees
    double originHeight;        ///< metres
    double meridianTerm;        ///< metres per radian of latitude, plus the origin height
    double parallelTerm;        ///< metres per radian of longitude
    double depth;               ///< metres
    double axisNorth;
    double axisEast;
    double axisDown;
    double offset;
    double reference;
    double minusFocalLength;    ///< metres
    double cameraToNed[9];      ///< row by row
    double uFromX;
    double uFromY;
    double uOffset;
    double vFromX;
    double vFromY;
    double vOffset;
    /// The curved Earth's builds only (see GroundProjection): the camera in
    /// Earth-centred coordinates (metres), the down axis and the optical axis
    /// as Earth-centred vectors, and the rotation from Earth-centred vectors
    /// to camera axes, row by row.
    double cameraEcef[3];
    double downFromEcef[3];
    double axisFromEcef[3];
    double cameraFromEcef[9];
};

/// What the first pass tells about its vertices.
struct FirstPassFlags {
    /// The bits of 180 - |longitude difference| or-ed over every vertex: the
    /// sign bit is set when some vertex may lie across the antimeridian.
    std::uint64_t unwrapHints;
    /// Not 0 when some vertex lies on the dropped side of the near plane
    /// (only computed when clipping).
    double dropped;
};

/// The first pass over `count` vertices (x longitude (degrees), y latitude
/// (degrees), z height (metres), three doubles each), every longitude taken
/// as it is, or, in the curved Earth's builds, Earth-centred vertices (x, y, z;
/// metres) whose local offset is their exact difference from the camera
/// rotated to north/east/down (and never needs unwrapping): when `clipping`, the plane value of each vertex into
/// planeValues; its unrounded pixel coordinates into u and v; z is scratch.
/// Every array holds at least `count` values.
using FirstPassFunction = FirstPassFlags (*)(const FirstPassConstants& constants, const double* vertices,
                                             std::size_t count, double* planeValues, double* u, double* v,
                                             double* z);

/// The builds of the first pass.
enum class FirstPassPath { Baseline, Avx2 };

/// Whether this machine (and this build) can run the path.
bool firstPassSupported(FirstPassPath path);

/// The path in use. Chosen once, at the first projection: AVX2 where the
/// processor has it, unless the environment variable QVAR_PROJECTION_BASELINE
/// is set (to anything but "" or "0"), which keeps the baseline.
FirstPassPath firstPassPath();

/// Makes every later projection of the process use `path`; returns false and
/// changes nothing when the machine cannot run it. For tests and benchmarks.
bool selectFirstPassPath(FirstPassPath path);

#if defined(QVAR_KERNEL_AVX2)
/// The AVX2 build of the first pass, with or without clipping, for geodetic
/// or Earth-centred vertices.
FirstPassFunction avx2FirstPass(bool clipping, bool earthCentred);
#endif

}  // namespace spatial
}  // namespace qvar
