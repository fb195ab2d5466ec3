#pragma once

// Conversions between the library's collections and NumPy arrays.
//
// Results leave without a copy: the collection is moved into a heap object
// owned by a capsule, and every array of the collection views its storage with
// the capsule as its base, so the storage lives as long as any of its arrays.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace qvpy {

namespace py = pybind11;

/// (N, 2) int32 array of columns and rows, taking over the points' storage.
py::array pointsToArray(qvar::PixelPoints&& points);

/// The pixels of one frame's polylines in one buffer: polyline i is
/// pixels[offsets[i]] up to pixels[offsets[i + 1]]. Filled once, then only
/// read, so the views handed out stay what they were when made.
struct PolylineSequence;

/// Pixel buffers of dropped sequences, kept for the next frames of one
/// engine: a frame's buffer of several hundred kB would otherwise be mapped
/// fresh from the system (and page-faulted in) every frame. Holds at most
/// kKept buffers; shared by the engine and its sequences, so the last of them
/// frees it. Thread-safe.
class PixelBufferPool {
public:
    static constexpr std::size_t kKept = 8;
    /// An empty buffer, with the capacity of a kept one that fits `count`
    /// pixels if there is one.
    std::vector<cv::Point> take(std::size_t count);
    void give(std::vector<cv::Point>&& buffer);

private:
    std::mutex mutex_;
    std::vector<std::vector<cv::Point>> kept_;
};

struct PolylineSequence {
    std::vector<cv::Point> pixels;
    std::vector<int64_t> offsets{0};
    std::shared_ptr<PixelBufferPool> pool;

    PolylineSequence() = default;
    PolylineSequence(const PolylineSequence&) = delete;
    PolylineSequence& operator=(const PolylineSequence&) = delete;
    ~PolylineSequence() {
        if (pool) pool->give(std::move(pixels));
    }
    py::ssize_t size() const { return static_cast<py::ssize_t>(offsets.size()) - 1; }
};

/// Copies the polylines into one PolylineSequence, its pixel buffer from
/// `pool` if given. Plain C++: needs no GIL.
std::unique_ptr<PolylineSequence> packPolylines(const qvar::PixelPolylines& polylines,
                                                const std::shared_ptr<PixelBufferPool>& pool = nullptr);

/// The Python object of a packed sequence (needs the GIL).
py::object sequenceObject(std::unique_ptr<PolylineSequence> packed);

/// Polylines of one frame as a PolylineSequence: every pixel copied into one
/// buffer the returned object owns, one (M, 2) int32 array per polyline made
/// on access as a view of that buffer. `polylines` stays untouched, so the
/// caller may reuse it for the next frame.
py::object polylinesToSequence(const qvar::PixelPolylines& polylines);

/// The PolylinePixels(pixels, offsets) of a PolylineSequence: views of its
/// buffer, no copy.
py::object sequenceToFlatArrays(const py::object& sequence);

/// Registers the class PolylineSequence in the module.
void bindPolylineSequence(py::module_& module);

/// All polylines in one (N, 2) int32 array of their pixels, one after the
/// other, and an (M + 1,) int64 array of offsets: polyline i is rows
/// offsets[i] to offsets[i + 1]. Returned as PolylinePixels(pixels, offsets).
py::object polylinesToFlatArrays(const qvar::PixelPolylines& polylines);

/// Point markers from an (N, 3) float64 array of longitude (degrees),
/// latitude (degrees), height (metres). A value that is not a NumPy array is
/// first converted with numpy.asarray(value, dtype=float64). Throws
/// py::type_error for an array of another dtype and py::value_error for
/// another shape; `name` is the argument's name in the message.
qvmarker::MarkerPoints markersFromArray(const py::handle& value, const char* name);

/// Polyline markers from a sequence of (M, 3) float64 arrays, as
/// markersFromArray.
qvmarker::MarkerPolylines markerLinesFromArrays(const py::handle& value, const char* name);

/// Target boxes from an (N, 4) integer array of x, y, width, height (pixels,
/// (x, y) the top-left corner). Any integer dtype whose values fit into 32
/// bits; a value that is not a NumPy array is converted with numpy.asarray.
qvar::TargetBoxes boxesFromArray(const py::handle& value, const char* name);

/// One pixel (column, row) from a pair of integers or a (2,) integer array.
cv::Point pixelFromValue(const py::handle& value, const char* name);

}  // namespace qvpy
