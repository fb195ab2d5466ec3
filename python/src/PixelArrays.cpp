/*
 * Converts between C++ collections and NumPy arrays, in both directions. Going out, points become
 * a view of a heap vector that a capsule owns, while polylines are packed into one pixel buffer
 * plus a table of offsets; the arrays made from such a sequence have it as their base. A buffer
 * taken from a pool goes back when its sequence is destroyed, which cannot happen while a view
 * still refers to it. Coming in, values are checked for dtype and shape and then copied, so the
 * results do not depend on the caller's arrays. Packing and pooling touch no Python objects; the
 * other functions need the GIL.
 */
#include "PixelArrays.h"

#include "ResultTypes.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace qvpy {
namespace {

// Pixel buffers are shown to NumPy as plain int32 data and copied with memcpy, so a point must be
// exactly 8 bytes with nothing beside its two coordinates.
static_assert(sizeof(cv::Point) == 2 * sizeof(int32_t), "a pixel is two 32-bit integers, no padding");
// copyVertices copies rows of 24 bytes straight into Vertex3 objects; padding would shift each row
// after the first.
static_assert(sizeof(qvar::Vertex3) == 3 * sizeof(double), "a vertex is three doubles, no padding");

// Strides are in bytes: 8 from one row to the next, 4 from column to row within a pixel.
constexpr py::ssize_t kPixelStride = sizeof(cv::Point);
constexpr py::ssize_t kCoordinateStride = sizeof(int32_t);

template <typename Owned>
py::capsule ownerCapsule(Owned* owned) {
    // Runs once the last array based on the capsule is gone. The lambda captures nothing, so it
    // converts to the plain function pointer a capsule needs, and the cast restores the type so
    // that the right destructor runs.
    return py::capsule(owned, [](void* pointer) { delete static_cast<Owned*>(pointer); });
}

// The base is what makes this a view: given a data pointer without one, pybind11 copies the data.
// The vector must stay alive and keep its storage for as long as `base` lives.
py::array pixelView(const std::vector<cv::Point>& pixels, const py::handle& base) {
    const auto count = static_cast<py::ssize_t>(pixels.size());
    // An empty vector may have no storage; NumPy then gets an array of its own.
    if (pixels.empty()) {
        // The shape (0, 2) keeps the column count, so code that indexes columns works without a
        // special case.
        return py::array_t<int32_t>(std::vector<py::ssize_t>{0, 2});
    }
    return py::array_t<int32_t>({count, py::ssize_t{2}}, {kPixelStride, kCoordinateStride},
                                reinterpret_cast<const int32_t*>(pixels.data()), base);
}

// Text for error messages: five rows of two float32 values give "float32 array of shape (5, 2)".
std::string describe(const py::array& array) {
    std::string shape = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        if (axis > 0) shape += ", ";
        shape += std::to_string(array.shape(axis));
    }
    // One axis is written as Python writes a one-element tuple, "(3,)".
    if (array.ndim() == 1) shape += ",";
    shape += ")";
    return py::str(array.dtype()).cast<std::string>() + " array of shape " + shape;
}

// An existing array passes through untouched even when `dtype` is given, and the callers check it
// afterwards. A list of ints therefore becomes float64 here, while an int64 array stays int64 and
// is refused by vertexArray.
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
    // Compares the descriptor object itself, so a byte-swapped float64 array is refused too; the
    // later memcpy would misread its values.
    if (!array.dtype().is(py::dtype::of<double>())) {
        throw py::type_error(name + " must be a float64 array of shape (N, 3) (longitude, latitude, height), got a " +
                             describe(array));
    }
    // The number of axes is tested first because shape(1) does not exist for a one-dimensional
    // array.
    if (array.ndim() != 2 || array.shape(1) != 3) {
        throw py::value_error(name + " must have the shape (N, 3) (longitude, latitude, height), got a " +
                              describe(array));
    }
    // A transposed or strided input such as a[::2] is copied into row order here, and one that is
    // already C-contiguous is used as it is. copyVertices relies on this order.
    return py::array_t<double, py::array::c_style>::ensure(array);
}

// Expects the (N, 3) row-ordered array that vertexArray returns; two rows are copied as 2 * 24 =
// 48 bytes.
std::vector<qvar::Vertex3> copyVertices(const py::array_t<double, py::array::c_style>& array) {
    std::vector<qvar::Vertex3> vertices(static_cast<std::size_t>(array.shape(0)));
    // An empty vector's data() may be null, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!vertices.empty()) {
        std::memcpy(vertices.data(), array.data(), vertices.size() * sizeof(qvar::Vertex3));
    }
    return vertices;
}

// Kinds 'i' and 'u' are NumPy's signed and unsigned integers. Bool and float arrays fail, even
// when the floats are whole numbers.
bool isIntegerArray(const py::array& array) {
    const char kind = array.dtype().kind();
    return kind == 'i' || kind == 'u';
}

py::array readOnly(py::array array) {
    // pybind11 marks a view writeable when its base is not itself an array, so the flag has to be
    // cleared by hand. This affects the array object only, not the memory behind it.
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
}

// Rows offsets[first] to offsets[last] as an (M, 2) view with `self` as its
// base, so the buffer lives as long as the view.
py::array rowsView(const PolylineSequence& sequence, const py::handle& self, int64_t first, int64_t last) {
    // An empty polyline has two equal offsets, which gives a count of 0 and the shape (0, 2).
    const py::ssize_t count = static_cast<py::ssize_t>(last - first);
    // Without pixels the offsets are all 0 and data() may be null, so the view below is not
    // attempted.
    if (sequence.pixels.empty()) {
        return readOnly(py::array_t<int32_t>(std::vector<py::ssize_t>{0, 2}));
    }
    return readOnly(py::array_t<int32_t>({count, py::ssize_t{2}}, {kPixelStride, kCoordinateStride},
                                         reinterpret_cast<const int32_t*>(sequence.pixels.data() + first), self));
}

// Needs 0 <= index < size(). The offsets hold one entry more than there are polylines, so i + 1 is
// valid for the last polyline too.
py::array itemView(const PolylineSequence& sequence, const py::handle& self, py::ssize_t index) {
    const auto i = static_cast<std::size_t>(index);
    return rowsView(sequence, self, sequence.offsets[i], sequence.offsets[i + 1]);
}

// Takes the Python object and not just the C++ reference, because the views need that object as
// their base.
py::object sequenceItem(const py::object& self, const py::handle& key) {
    const auto& sequence = self.cast<const PolylineSequence&>();
    const py::ssize_t size = sequence.size();
    if (PySlice_Check(key.ptr())) {
        py::ssize_t start = 0;
        py::ssize_t stop = 0;
        py::ssize_t step = 0;
        py::ssize_t length = 0;
        // Resolves omitted, negative and out-of-range bounds against the size. For 3 polylines,
        // [::-1] gives start 2, step -1 and length 3, so the loop visits 2, 1, 0.
        if (PySlice_GetIndicesEx(key.ptr(), size, &start, &stop, &step, &length) != 0) {
            throw py::error_already_set();
        }
        py::list items(static_cast<std::size_t>(length));
        for (py::ssize_t k = 0; k < length; ++k) {
            // A new list has null slots, and PyList_SET_ITEM takes over the reference that
            // release() gives up. Leaving out the release would drop the array while the list
            // still points to it.
            PyList_SET_ITEM(items.ptr(), k, itemView(sequence, self, start + k * step).release().ptr());
        }
        return std::move(items);
    }
    // Accepts objects with __index__, NumPy integers among them, and turns floats away.
    if (!PyIndex_Check(key.ptr())) {
        throw py::type_error(std::string("PolylineSequence indices must be integers or slices, not ") +
                             Py_TYPE(key.ptr())->tp_name);
    }
    // Naming PyExc_IndexError makes an integer too large for ssize_t raise IndexError instead of
    // being clipped.
    py::ssize_t index = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
    // -1 is also a legal index, so only a pending Python error tells a failure from it.
    if (index == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    // With 3 polylines, -1 becomes 2, while -4 becomes -1 and fails the range test below.
    if (index < 0) {
        index += size;
    }
    if (index < 0 || index >= size) {
        throw py::index_error("PolylineSequence index out of range");
    }
    return itemView(sequence, self, index);
}

// Equal to another PolylineSequence with the same pixels and offsets, or to
// any other sequence (a list of arrays, say) of as many items, each of the
// same shape and values as the polyline (numpy.array_equal).
py::object sequenceEquals(const py::object& self, const py::object& other) {
    const auto& sequence = self.cast<const PolylineSequence&>();
    if (py::isinstance<PolylineSequence>(other)) {
        const auto& theirs = other.cast<const PolylineSequence&>();
        // Both vectors matter: the same five pixels may be split as 2 + 3 or as 3 + 2. Offsets
        // come first, so pixels are compared only when the split agrees.
        return py::bool_(sequence.offsets == theirs.offsets && sequence.pixels == theirs.pixels);
    }
    // Strings and bytes would pass PySequence_Check, so they are excluded by type. NotImplemented
    // is returned, not raised, which lets Python try the other operand's comparison.
    if (py::isinstance<py::array>(other) || py::isinstance<py::str>(other) || py::isinstance<py::bytes>(other) ||
        !PySequence_Check(other.ptr())) {
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    const auto items = py::reinterpret_borrow<py::sequence>(other);
    // With the lengths settled first, a shorter or longer sequence is unequal without building a
    // view.
    if (static_cast<py::ssize_t>(items.size()) != sequence.size()) {
        return py::bool_(false);
    }
    const py::object arrayEqual = py::module_::import("numpy").attr("array_equal");
    for (py::ssize_t i = 0; i < sequence.size(); ++i) {
        if (!arrayEqual(itemView(sequence, self, i), items[static_cast<std::size_t>(i)]).cast<bool>()) {
            return py::bool_(false);
        }
    }
    return py::bool_(true);
}

}  // namespace

std::vector<cv::Point> PixelBufferPool::take(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The smallest kept buffer that fits, else the largest.
    std::size_t best = kept_.size();
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        const std::size_t capacity = kept_[i].capacity();
        // An index equal to the size stands for "none chosen yet", so the first buffer is taken
        // whatever its capacity; after the loop the same value means the pool is empty.
        if (best == kept_.size()) {
            best = i;
            continue;
        }
        const std::size_t bestCapacity = kept_[best].capacity();
        const bool fits = capacity >= count;
        const bool bestFits = bestCapacity >= count;
        // With capacities 100, 500 and 300, a count of 200 moves the choice from 100 to 500, which
        // fits, and then to 300, which fits more tightly. A count of 1000 fits none and ends at
        // 500, the largest.
        if ((fits && (!bestFits || capacity < bestCapacity)) || (!fits && !bestFits && capacity > bestCapacity)) {
            best = i;
        }
    }
    if (best == kept_.size()) {
        return {};
    }
    // Moved out and erased under the lock, so no two callers can receive the same storage.
    std::vector<cv::Point> buffer = std::move(kept_[best]);
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
    return buffer;
}

void PixelBufferPool::give(std::vector<cv::Point>&& buffer) {
    // A vector without storage would take up a slot and save nobody an allocation.
    if (buffer.capacity() == 0) {
        return;
    }
    // Drops the pixels but keeps the capacity, which is what take() chooses by.
    buffer.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // When the pool is full nothing is moved, and the storage is freed with the caller's vector.
    if (kept_.size() < kKept) {
        kept_.push_back(std::move(buffer));
    }
}

std::unique_ptr<PolylineSequence> packPolylines(const qvar::PixelPolylines& polylines,
                                                const std::shared_ptr<PixelBufferPool>& pool) {
    auto packed = std::make_unique<PolylineSequence>();
    std::size_t total = 0;
    // The total is counted in a pass of its own so that the buffer is sized once, before any pixel
    // is copied.
    for (const auto& line : polylines) {
        total += line.size();
    }
    if (pool) {
        // Set before the buffer is taken, so the destructor hands the buffer back even if a later
        // step throws.
        packed->pool = pool;
        packed->pixels = pool->take(total);
    }
    // The pool may have returned nothing or a buffer that is too small; only then does this
    // allocate.
    packed->pixels.reserve(total);
    packed->offsets.reserve(polylines.size() + 1);
    for (const auto& line : polylines) {
        packed->pixels.insert(packed->pixels.end(), line.begin(), line.end());
        // Each entry is the end of one polyline and the start of the next. Lines of 3, 0 and 2
        // pixels give the offsets 0, 3, 3, 5, the leading 0 being the member's initial value.
        packed->offsets.push_back(static_cast<int64_t>(packed->pixels.size()));
    }
    return packed;
}

// Ownership passes to the Python object without a copy; the struct cannot be copied.
py::object sequenceObject(std::unique_ptr<PolylineSequence> packed) {
    return py::cast(std::move(packed));
}

py::object polylinesToSequence(const qvar::PixelPolylines& polylines) {
    return sequenceObject(packPolylines(polylines));
}

// Both arrays have `self` as their base, so either one alone keeps pixels and offsets alive.
// back() is valid even for no polylines, since the offsets start out as {0}.
py::object sequenceToFlatArrays(const py::object& self) {
    const auto& sequence = self.cast<const PolylineSequence&>();
    const auto count = static_cast<py::ssize_t>(sequence.offsets.size());
    py::array offsets = readOnly(py::array_t<int64_t>(std::vector<py::ssize_t>{count},
                                                      std::vector<py::ssize_t>{py::ssize_t{sizeof(int64_t)}},
                                                      sequence.offsets.data(), self));
    return makePolylinePixels(rowsView(sequence, self, 0, sequence.offsets.back()), offsets);
}

void bindPolylineSequence(py::module_& module) {
    // No constructor is bound, so Python code cannot create a sequence itself; instances come from
    // sequenceObject.
    py::class_<PolylineSequence>(module, "PolylineSequence",
                                 "The pixels of a frame's polylines (lines or zones), a read-only sequence of "
                                 "(M, 2) int32 arrays of (column, row), one per polyline. All pixels are held in "
                                 "one buffer the sequence owns; indexing makes a read-only view of it (use "
                                 ".copy() to change one), which keeps the buffer alive, so a sequence and its "
                                 "arrays stay valid however many frames follow. Supports len, indexing (also "
                                 "negative), slicing (a list of arrays), iteration, list(...) and == with another "
                                 "sequence of arrays.")
        .def("__len__", &PolylineSequence::size)
        .def("__getitem__", &sequenceItem, py::arg("index"))
        .def("__eq__", &sequenceEquals, py::arg("other"))
        .def("__iter__",
             [](const py::object& self) {
                 // All arrays in one pass: far cheaper per item than one
                 // __getitem__ call each.
                 const auto& sequence = self.cast<const PolylineSequence&>();
                 py::list items(static_cast<std::size_t>(sequence.size()));
                 for (py::ssize_t i = 0; i < sequence.size(); ++i) {
                     PyList_SET_ITEM(items.ptr(), i, itemView(sequence, self, i).release().ptr());
                 }
                 // The iterator holds the list, the list its views and the views the sequence, so
                 // a loop over a temporary sequence works.
                 return py::iter(items);
             })
        .def("__repr__",
             [](const PolylineSequence& sequence) {
                 return "PolylineSequence(" + std::to_string(sequence.size()) + " polylines, " +
                        std::to_string(sequence.pixels.size()) + " pixels)";
             })
        .def_property_readonly(
            "pixels",
            [](const py::object& self) {
                const auto& sequence = self.cast<const PolylineSequence&>();
                return rowsView(sequence, self, 0, sequence.offsets.back());
            },
            "Every polyline's pixels one after the other, an (N, 2) int32 read-only view.")
        .def_property_readonly(
            "offsets",
            [](const py::object& self) -> py::object {
                const py::object flat = sequenceToFlatArrays(self);
                return flat.attr("offsets");
            },
            "An (M + 1,) int64 read-only array: polyline i is pixels[offsets[i]:offsets[i + 1]].");
}

// The vector moves to the heap before the view is made, because the view must point at its final
// place. With no points the array has its own storage, and the capsule frees the vector on return.
// Unlike the polyline views, the result is writeable.
py::array pointsToArray(qvar::PixelPoints&& points) {
    auto* owned = new qvar::PixelPoints(std::move(points));
    const py::capsule base = ownerCapsule(owned);
    return pixelView(*owned, base);
}

// Copies straight into arrays that NumPy owns, so the result needs no base object and stays
// writeable. The layout is the same as in packPolylines.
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
    // The new arrays start uninitialised; this entry and the one written in each pass of the loop
    // fill all M + 1 offsets.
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
    // A NumPy array is refused as a whole, even a three-dimensional one whose items would fit.
    // Sets and generators are no sequences and fail here too.
    if (py::isinstance<py::array>(value) || py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
        throw py::type_error(std::string(name) + " must be a sequence of float64 arrays of shape (M, 3)");
    }
    const auto sequence = py::reinterpret_borrow<py::sequence>(value);
    qvmarker::MarkerPolylines lines;
    lines.reserve(sequence.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        // The index becomes part of the name, so a bad third item of "lines" is reported as
        // "lines[2]".
        lines.push_back(copyVertices(vertexArray(sequence[i], std::string(name) + "[" + std::to_string(i) + "]")));
    }
    return lines;
}

qvar::TargetBoxes boxesFromArray(const py::handle& value, const char* name) {
    const py::array array = asArray(value, nullptr);
    // numpy.asarray([]) is a float64 array of shape (0,), which the integer test would refuse, so
    // emptiness is settled first. A shape such as (0, 3) still goes on to the checks.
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
    // Widening to int64 lets one range check serve the narrower dtypes, and row order lets `v`
    // step from box to box by 4.
    const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    // On failure ensure() clears the Python error and returns a null array, so this must come
    // before the shape is read.
    if (!values) {
        throw py::value_error(std::string(name) + " holds values that are not 64-bit integers");
    }
    qvar::TargetBoxes boxes;
    boxes.reserve(static_cast<std::size_t>(values.shape(0)));
    const int64_t* v = values.data();
    for (py::ssize_t i = 0; i < values.shape(0); ++i, v += 4) {
        for (int k = 0; k < 4; ++k) {
            // A uint32 value of 3000000000 survives the widening but exceeds 2147483647; it is
            // reported here instead of wrapping to a negative int.
            if (v[k] < std::numeric_limits<int32_t>::min() || v[k] > std::numeric_limits<int32_t>::max()) {
                throw py::value_error(std::string(name) + "[" + std::to_string(i) + "] holds " + std::to_string(v[k]) +
                                      ", which does not fit into a 32-bit integer");
            }
        }
        // Only the range has been checked: zero and negative widths and heights are passed on as
        // given.
        boxes.emplace_back(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                           static_cast<int>(v[3]));
    }
    return boxes;
}

// The list [3, 5] gives column 3 and row 5, while [3.0, 5.0] becomes a float64 array and raises
// TypeError. An array of shape (1, 2) raises ValueError.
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
