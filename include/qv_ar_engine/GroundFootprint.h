#pragma once

// The part of the ground that a frame shows: the footprint polygon of the
// image border and the ground point of the frame centre, on the reference
// ground plane or on the elevation model that the camera settings file names.

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/RayOutcome.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// The ground point of one pixel's ray.
struct GroundPoint {
    /// x longitude (degrees), y latitude (degrees), z height above mean sea
    /// level (metres); not-a-number unless `outcome` is kGround, except for
    /// a footprint vertex whose ray misses the elevation model: it is placed
    /// at the maximum range in the ray's direction.
    Vertex3 position;
    RayOutcome outcome;
    /// A footprint vertex that is not the ground point of a border ray as it
    /// is: where the border leaves or comes back into the maximum range, a
    /// vertex on the range's circle, or a ray that missed the elevation model.
    bool clipped;
};

/// A position in a frame, in pixels (fractions of a pixel included).
struct PixelPosition {
    double u = std::numeric_limits<double>::quiet_NaN();  ///< to the right (pixels)
    double v = std::numeric_limits<double>::quiet_NaN();  ///< downwards (pixels)
};

/// One frame's footprint.
struct FrameFootprint {
    /// The polygon's vertices in image order (top-left corner, along the top
    /// edge to the top-right corner, down the right edge, back along the
    /// bottom and up the left edge), closed (the last vertex repeats the
    /// first). The border's ground points are kept where they lie within the
    /// maximum range around the point below the camera; where the border
    /// leaves the range (its ground lies farther, or it looks at or above the
    /// horizon) the outline follows the circle of the range, as the polygon
    /// of kRangeSides sides inscribed in it, from the point where the border
    /// leaves to the point where it comes back, whatever the field of view.
    /// A frame whose border shows no ground within the range but whose view
    /// holds the point below the camera has that whole polygon as its
    /// outline. The vertices on the circle are marked `clipped`. Every
    /// position is finite and lies within the maximum range. On the plane the
    /// polygon is convex. Empty when the camera's pose or position is not a
    /// number, or when no part of the frame shows the ground within the
    /// maximum range.
    std::vector<GroundPoint> outline;
    /// The ground point of the image centre: the ray of the optical axis,
    /// through centrePixel (not clipped: not-a-number when its ray misses the
    /// ground).
    GroundPoint centre;
    /// The image centre in pixel positions (u to the right, v downwards, the
    /// top-left pixel's centre at (0.5, 0.5), unrounded): where the optical
    /// axis of the camera, as the library models it, meets the frame. The
    /// ground point of this position is `centre`; a results file that gives a
    /// frame's centre means this one. Not a number with an empty footprint
    /// of a pose or position that is not a number.
    PixelPosition centrePixel;
};

/// Computes footprints for the camera of a settings file. The image border is
/// that of the calibration: the centres of the corner pixels, the sensor's
/// corners; every edge is sampled at kRaysPerEdge rays.
///
/// Thread-safety: footprint advances the object's own telemetry filters, so
/// one object serves one thread at a time; separate objects are independent.
class QVAR_EXPORT FootprintCalculator {
public:
    /// Rays per image edge (corner included, next corner excluded).
    static constexpr int kRaysPerEdge = 16;
    /// Sides of the polygon that stands for the circle of the maximum range.
    static constexpr int kRangeSides = 128;
    /// Default maximum range (metres, horizontal, from the point below the camera).
    static constexpr double kDefaultMaximumRange = 10000.0;

    /// Reads the camera settings file at `settingsPath` (and the elevation
    /// model it names, if any). Throws std::invalid_argument
    /// ("ERROR <number>: <message>\n") when either cannot be read.
    explicit FootprintCalculator(const std::string& settingsPath,
                                 double maximumRange = kDefaultMaximumRange);
    /// Takes the camera settings as a value, as the file would give them
    /// (see readCameraSettings), and loads the elevation model they name, if
    /// any. Throws std::invalid_argument ("ERROR <number>: <message>\n") when
    /// the model cannot be read.
    explicit FootprintCalculator(const CameraSettings& settings, double maximumRange = kDefaultMaximumRange);
    ~FootprintCalculator();

    FootprintCalculator(const FootprintCalculator&) = delete;
    FootprintCalculator& operator=(const FootprintCalculator&) = delete;

    /// The footprint of a width x height frame taken with the given telemetry
    /// (converted with the object's filters, as the engines convert theirs).
    /// On the elevation model when the settings file names one, else on the
    /// plane 50 m above the telemetry's ground height.
    FrameFootprint footprint(int width, int height, const TelemetryRecord& telemetry);

    /// Whether the settings named an elevation model.
    bool hasElevationModel() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qvar
