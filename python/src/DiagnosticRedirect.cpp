#include "DiagnosticRedirect.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <streambuf>

#include "EngineSupport.h"

namespace qvpy {
namespace {

enum class Target { kStandardOutput, kLogging, kSilent };

// Collects what the library writes, per thread, and passes on whole lines.
// The library writes each line with its line end in one call, but several of
// its threads write at the same time, so the pending text is per thread and
// the buffer keeps no shared state besides the target.
class LineForwarder : public std::streambuf {
public:
    std::atomic<Target> target{Target::kSilent};
    // The logger "qv_ar_engine"; set before the forwarder is installed and
    // kept for the whole process, so no thread releases it.
    PyObject* logger = nullptr;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char character = traits_type::to_char_type(c);
            append(&character, 1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override { return 0; }

private:
    static std::string& pending() {
        thread_local std::string text;
        return text;
    }

    void append(const char* text, std::size_t count) {
        std::string& line = pending();
        for (std::size_t i = 0; i < count; ++i) {
            if (text[i] == '\n') {
                emit(line);
                line.clear();
            } else {
                line.push_back(text[i]);
            }
        }
    }

    void emit(const std::string& line) {
        if (target.load(std::memory_order_acquire) != Target::kLogging || interpreterStopping() ||
            !Py_IsInitialized()) {
            return;
        }
        py::gil_scoped_acquire gil;
        try {
            const py::object text = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
            if (!text) {
                throw py::error_already_set();
            }
            py::handle(logger).attr("debug")("%s", text);
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("qv_ar_engine diagnostic line");
        }
    }
};

LineForwarder& forwarder() {
    static auto* instance = new LineForwarder();  // std::cout may point at it until the process ends
    return *instance;
}

// std::cout's own buffer while the forwarder is installed; null otherwise.
// Guarded by the GIL.
std::streambuf* gLibraryBuffer = nullptr;

}  // namespace

void setDiagnostics(const std::string& name) {
    Target target;
    if (name == "stdout") {
        target = Target::kStandardOutput;
    } else if (name == "logging") {
        target = Target::kLogging;
    } else if (name == "silent") {
        target = Target::kSilent;
    } else {
        throw py::value_error("diagnostics go to 'stdout', 'logging' or 'silent', not '" + name + "'");
    }
    LineForwarder& lines = forwarder();
    if (target == Target::kLogging && lines.logger == nullptr) {
        lines.logger = py::module_::import("logging").attr("getLogger")("qv_ar_engine").release().ptr();
    }
    std::cout.flush();
    if (target == Target::kStandardOutput) {
        restoreStandardOutput();
        return;
    }
    lines.target.store(target, std::memory_order_release);
    if (gLibraryBuffer == nullptr) {
        gLibraryBuffer = std::cout.rdbuf(&lines);
    }
}

std::string diagnostics() {
    if (gLibraryBuffer == nullptr) {
        return "stdout";
    }
    return forwarder().target.load() == Target::kLogging ? "logging" : "silent";
}

void restoreStandardOutput() {
    if (gLibraryBuffer != nullptr) {
        std::cout.rdbuf(gLibraryBuffer);
        gLibraryBuffer = nullptr;
    }
}

}  // namespace qvpy
