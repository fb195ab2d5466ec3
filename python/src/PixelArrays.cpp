#include "PixelArrays.h"

#include "ResultTypes.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace qvpy {
namespace {

static_assert(sizeof(cv::Point) == 2 * sizeof(int32_t), "a pixel is two 32-bit integers, no padding");
static_assert(sizeof(qvar::Vertex3) == 3 * sizeof(double), "a vertex is three doubles, no padding");

constexpr py::ssize_t kPixelStride = sizeof(cv::Point);
constexpr py::ssize_t kCoordinateStride = sizeof(int32_t);

template <typename Owned>
py::capsule ownerCapsule(Owned* owned) {
    return py::capsule(owned, [](void* pointer) { delete static_cast<Owned*>(pointer); });
}

py::array pixelView(const std::vector<cv::Point>& pixels, const py::handle& base) {
    const auto count = static_cast<py::ssize_t>(pixels.size());
    // An empty vector may have no storage; NumPy then gets an array of its own.
    if (pixels.empty()) {
        return py::array_t<int32_t>(std::vector<py::ssize_t>{0, 2});
    }
    return py::array_t<int32_t>({count, py::ssize_t{2}}, {kPixelStride, kCoordinateStride},
                                reinterpret_cast<const int32_t*>(pixels.data()), base);
}

std::string describe(const py::array& array) {
    std::string shape = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        if (axis > 0) shape += ", ";
        shape += std::to_string(array.shape(axis));
    }
    if (array.ndim() == 1) shape += ",";
    shape += ")";
    return py::str(array.dtype()).cast<std::string>() + " array of shape " + shape;
}

py::array asArray(const py::handle& value, const char* dtype) {
    if (py::isinstance<py::array>(value)) {
        return py::reinterpret_borrow<py::array>(value);
    }
    py::module_ numpy = py::module_::import("numpy");
    if (dtype != nullptr) {
        return numpy.attr("asarray")(value, py::arg("dtype") = dtype);
    }
    return numpy.attr("asarray")(value);
}

// A C-contiguous float64 (N, 3) array, or an exception naming the argument.
py::array_t<double, py::array::c_style> vertexArray(const py::handle& value, const std::string& name) {
    const py::array array = asArray(value, "float64");
    if (!array.dtype().is(py::dtype::of<double>())) {
        throw py::type_error(name + " must be a float64 array of shape (N, 3) (longitude, latitude, height), got a " +
                             describe(array));
    }
    if (array.ndim() != 2 || array.shape(1) != 3) {
        throw py::value_error(name + " must have the shape (N, 3) (longitude, latitude, height), got a " +
                              describe(array));
    }
    return py::array_t<double, py::array::c_style>::ensure(array);
}

std::vector<qvar::Vertex3> copyVertices(const py::array_t<double, py::array::c_style>& array) {
    std::vector<qvar::Vertex3> vertices(static_cast<std::size_t>(array.shape(0)));
    if (!vertices.empty()) {
        std::memcpy(vertices.data(), array.data(), vertices.size() * sizeof(qvar::Vertex3));
    }
    return vertices;
}

bool isIntegerArray(const py::array& array) {
    const char kind = array.dtype().kind();
    return kind == 'i' || kind == 'u';
}

}  // namespace

py::array pointsToArray(qvar::PixelPoints&& points) {
    auto* owned = new qvar::PixelPoints(std::move(points));
    const py::capsule base = ownerCapsule(owned);
    return pixelView(*owned, base);
}

py::list polylinesToArrays(qvar::PixelPolylines&& polylines) {
    auto* owned = new qvar::PixelPolylines(std::move(polylines));
    const py::capsule base = ownerCapsule(owned);
    py::list arrays(owned->size());
    for (std::size_t i = 0; i < owned->size(); ++i) {
        PyList_SET_ITEM(arrays.ptr(), static_cast<py::ssize_t>(i), pixelView((*owned)[i], base).release().ptr());
    }
    return arrays;
}

py::object polylinesToFlatArrays(const qvar::PixelPolylines& polylines) {
    std::size_t total = 0;
    for (const auto& line : polylines) {
        total += line.size();
    }
    py::array_t<int32_t> pixels(std::vector<py::ssize_t>{static_cast<py::ssize_t>(total), 2});
    py::array_t<int64_t> offsets(static_cast<py::ssize_t>(polylines.size() + 1));
    auto* out = reinterpret_cast<cv::Point*>(pixels.mutable_data());
    int64_t* offset = offsets.mutable_data();
    std::size_t done = 0;
    offset[0] = 0;
    for (std::size_t i = 0; i < polylines.size(); ++i) {
        if (!polylines[i].empty()) {
            std::memcpy(out + done, polylines[i].data(), polylines[i].size() * sizeof(cv::Point));
        }
        done += polylines[i].size();
        offset[i + 1] = static_cast<int64_t>(done);
    }
    return makePolylinePixels(pixels, offsets);
}

qvmarker::MarkerPoints markersFromArray(const py::handle& value, const char* name) {
    return copyVertices(vertexArray(value, name));
}

qvmarker::MarkerPolylines markerLinesFromArrays(const py::handle& value, const char* name) {
    if (py::isinstance<py::array>(value) || py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
        throw py::type_error(std::string(name) + " must be a sequence of float64 arrays of shape (M, 3)");
    }
    const auto sequence = py::reinterpret_borrow<py::sequence>(value);
    qvmarker::MarkerPolylines lines;
    lines.reserve(sequence.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        lines.push_back(copyVertices(vertexArray(sequence[i], std::string(name) + "[" + std::to_string(i) + "]")));
    }
    return lines;
}

qvar::TargetBoxes boxesFromArray(const py::handle& value, const char* name) {
    const py::array array = asArray(value, nullptr);
    if (array.size() == 0 && (array.ndim() == 1 || (array.ndim() == 2 && array.shape(1) == 4))) {
        return {};  // no boxes, however the empty sequence came
    }
    if (!isIntegerArray(array)) {
        throw py::type_error(std::string(name) + " must be an integer array of shape (N, 4) (x, y, width, height), got a " +
                             describe(array));
    }
    if (array.ndim() != 2 || array.shape(1) != 4) {
        throw py::value_error(std::string(name) + " must have the shape (N, 4) (x, y, width, height), got a " +
                              describe(array));
    }
    const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!values) {
        throw py::value_error(std::string(name) + " holds values that are not 64-bit integers");
    }
    qvar::TargetBoxes boxes;
    boxes.reserve(static_cast<std::size_t>(values.shape(0)));
    const int64_t* v = values.data();
    for (py::ssize_t i = 0; i < values.shape(0); ++i, v += 4) {
        for (int k = 0; k < 4; ++k) {
            if (v[k] < std::numeric_limits<int32_t>::min() || v[k] > std::numeric_limits<int32_t>::max()) {
                throw py::value_error(std::string(name) + "[" + std::to_string(i) + "] holds " + std::to_string(v[k]) +
                                      ", which does not fit into a 32-bit integer");
            }
        }
        boxes.emplace_back(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                           static_cast<int>(v[3]));
    }
    return boxes;
}

cv::Point pixelFromValue(const py::handle& value, const char* name) {
    const py::array array = asArray(value, nullptr);
    if (!isIntegerArray(array)) {
        throw py::type_error(std::string(name) + " must be two integers (column, row), got a " + describe(array));
    }
    if (array.ndim() != 1 || array.shape(0) != 2) {
        throw py::value_error(std::string(name) + " must be two integers (column, row), got a " + describe(array));
    }
    const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    const int64_t column = values.at(0);
    const int64_t row = values.at(1);
    for (const int64_t coordinate : {column, row}) {
        if (coordinate < std::numeric_limits<int32_t>::min() || coordinate > std::numeric_limits<int32_t>::max()) {
            throw py::value_error(std::string(name) + " holds " + std::to_string(coordinate) +
                                  ", which does not fit into a 32-bit integer");
        }
    }
    return cv::Point(static_cast<int>(column), static_cast<int>(row));
}

}  // namespace qvpy
