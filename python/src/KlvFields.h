#pragma once

// Conversions between the KLV value types of the library and Python shared by
// the item map, security set and VMTI bindings: bytes-like input, bytes and
// text output, (tag, value) raw items, and optional members exposed as
// properties that are None when the item was absent and refuse values their
// field cannot hold with ValueError.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "qv_ar_engine/Klv.h"

namespace qvpy {

namespace py = pybind11;

/// A contiguous byte view of any object with the buffer protocol (bytes,
/// bytearray, memoryview, a uint8 NumPy array), kept alive with its buffer.
class KlvBytes {
public:
    explicit KlvBytes(const py::handle& data) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
            throw py::error_already_set();
        }
        if (view_.itemsize != 1 && view_.len > 0) {
            PyBuffer_Release(&view_);
            throw py::type_error("KLV data must be bytes or a contiguous buffer of bytes");
        }
    }
    ~KlvBytes() { PyBuffer_Release(&view_); }
    KlvBytes(const KlvBytes&) = delete;
    KlvBytes& operator=(const KlvBytes&) = delete;

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }
    std::vector<std::uint8_t> vector() const { return std::vector<std::uint8_t>(data(), data() + size()); }

private:
    Py_buffer view_{};
};

inline py::bytes toBytes(const std::vector<std::uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/// Text of a packet as str; bytes that are not UTF-8 show as U+FFFD (the
/// item's raw bytes keep them).
inline py::str toText(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (decoded == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

inline std::string fromText(const py::handle& value, const char* field) {
    if (!py::isinstance<py::str>(value)) {
        throw py::type_error(std::string(field) + " must be a str");
    }
    return value.cast<std::string>();
}

/// An integer from Python within the range of T, else ValueError (TypeError
/// for what is not an integer; bool is taken as 0 or 1 by Python's rules).
template <typename T>
T integerInRange(const py::handle& value, const char* field) {
    if (!PyLong_Check(value.ptr())) {
        throw py::type_error(std::string(field) + " must be an int");
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0 && number == -1 && PyErr_Occurred())
        throw py::error_already_set();
    bool fits = false;
    if (std::is_signed<T>::value) {
        fits = overflow == 0 && number >= static_cast<long long>(std::numeric_limits<T>::min()) &&
               number <= static_cast<long long>(std::numeric_limits<T>::max());
        if (fits)
            return static_cast<T>(number);
    } else if (overflow == 0) {
        fits = number >= 0 && static_cast<unsigned long long>(number) <= std::numeric_limits<T>::max();
        if (fits)
            return static_cast<T>(number);
    } else if (overflow > 0) {
        const unsigned long long large = PyLong_AsUnsignedLongLong(value.ptr());
        if (large == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
        } else if (large <= std::numeric_limits<T>::max()) {
            return static_cast<T>(large);
        }
    }
    throw py::value_error(std::string(field) + " must lie in " + std::to_string(std::numeric_limits<T>::min()) +
                          ".." + std::to_string(std::numeric_limits<T>::max()) + ", not " +
                          py::repr(value).cast<std::string>());
}

inline double realNumber(const py::handle& value, const char* field) {
    if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr())) {
        throw py::type_error(std::string(field) + " must be a float");
    }
    return value.cast<double>();
}

/// An optional integer, real number or text member as a property: None when
/// absent; set to None to drop it.
template <typename Owner, typename T, typename Class>
void optionalField(Class& type, const char* name, std::optional<T> Owner::*member, const char* doc) {
    type.def_property(
        name,
        [member](const Owner& self) -> py::object {
            const std::optional<T>& field = self.*member;
            if (!field)
                return py::none();
            if constexpr (std::is_same<T, std::string>::value) {
                return toText(*field);
            } else {
                return py::cast(*field);
            }
        },
        [member, name](Owner& self, const py::object& value) {
            if (value.is_none()) {
                (self.*member).reset();
            } else if constexpr (std::is_same<T, std::string>::value) {
                self.*member = fromText(value, name);
            } else if constexpr (std::is_floating_point<T>::value) {
                self.*member = realNumber(value, name);
            } else {
                self.*member = integerInRange<T>(value, name);
            }
        },
        doc);
}

/// A number within minimum .. maximum, else ValueError (NaN included): the
/// encoders could not write it and would leave the item out.
inline void requireInRange(double number, double minimum, double maximum, const char* field) {
    if (!(number >= minimum && number <= maximum)) {
        throw py::value_error(std::string(field) + " must lie in " +
                              py::repr(py::float_(minimum)).cast<std::string>() + ".." +
                              py::repr(py::float_(maximum)).cast<std::string>() + ", not " +
                              py::repr(py::float_(number)).cast<std::string>());
    }
}

/// An optional number member whose item holds only minimum .. maximum, as a
/// property like optionalField's.
template <typename Owner, typename T, typename Class>
void rangedField(Class& type, const char* name, std::optional<T> Owner::*member, double minimum, double maximum,
                 const char* doc) {
    type.def_property(
        name,
        [member](const Owner& self) -> py::object {
            const std::optional<T>& field = self.*member;
            return field ? py::cast(*field) : py::object(py::none());
        },
        [member, name, minimum, maximum](Owner& self, const py::object& value) {
            if (value.is_none()) {
                (self.*member).reset();
                return;
            }
            T number{};
            if constexpr (std::is_floating_point<T>::value) {
                number = realNumber(value, name);
            } else {
                number = integerInRange<T>(value, name);
            }
            requireInRange(static_cast<double>(number), minimum, maximum, name);
            self.*member = number;
        },
        doc);
}

/// A byte-string member as a bytes property.
template <typename Owner, typename Class>
void bytesField(Class& type, const char* name, std::vector<std::uint8_t> Owner::*member, const char* doc) {
    type.def_property(
        name, [member](const Owner& self) { return toBytes(self.*member); },
        [member](Owner& self, const py::object& value) { self.*member = KlvBytes(value).vector(); }, doc);
}

/// The RawItem(tag, value) named tuple (created by bindKlvItems).
py::object makeRawItem(const qvar::klv::RawItem& item);

/// RawItems from an iterable of (tag, value) pairs.
std::vector<qvar::klv::RawItem> rawItemsFrom(const py::handle& items, const char* field);

/// A list of raw items as a property: a list of RawItem(tag, value).
template <typename Owner, typename Class>
void rawItemsField(Class& type, const char* name, std::vector<qvar::klv::RawItem> Owner::*member,
                   const char* doc) {
    type.def_property(
        name,
        [member](const Owner& self) {
            py::list items;
            for (const qvar::klv::RawItem& item : self.*member)
                items.append(makeRawItem(item));
            return items;
        },
        [member, name](Owner& self, const py::object& value) { self.*member = rawItemsFrom(value, name); }, doc);
}

/// Sets the members named by the keywords, for keyword constructors.
inline void assignKeywords(py::object self, const py::kwargs& keywords) {
    for (const auto& entry : keywords) {
        const std::string name = entry.first.cast<std::string>();
        if (name.empty() || name[0] == '_' || !py::hasattr(py::type::of(self), name.c_str())) {
            throw py::type_error("unexpected keyword argument '" + name + "'");
        }
        self.attr(entry.first) = entry.second;
    }
}

}  // namespace qvpy
