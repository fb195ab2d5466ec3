#pragma once

// What both engine classes of the module share: the Python side of a result
// callback (the callable and the data objects carried along with frames), the
// guard against engine calls from an engine's own callback, and the list of
// live engines that are stopped before the interpreter shuts down.

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// True once the interpreter has begun to shut down: engines are stopped then,
/// and no thread of the library calls into Python any more.
bool interpreterStopping();

/// An engine object of the module, as the shutdown sees it.
class LiveEngine {
public:
    LiveEngine();
    virtual ~LiveEngine();
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;

    /// Ends the engine's worker, if any. Called with the GIL held.
    virtual void shutdown() = 0;

    /// Raises RuntimeError when the calling thread is running this engine's
    /// result callback: `operation` would wait for that very thread.
    void refuseFromOwnCallback(const char* operation) const;

    /// Whether the calling thread is running this engine's result callback.
    bool inOwnCallback() const;
};

/// Stops every live engine (atexit) and marks the interpreter as stopping.
void shutdownLiveEngines();

/// The Python half of an engine's result callback. Every member is touched
/// only with the GIL held.
class CallbackState {
public:
    CallbackState() = default;
    CallbackState(const CallbackState&) = delete;
    CallbackState& operator=(const CallbackState&) = delete;
    ~CallbackState();

    /// The installed callable, None when none.
    py::object callable = py::none();

    /// Installs `callback` (a callable, or None for none; TypeError for
    /// anything else). Returns true the first time a callable is installed:
    /// the engine's own callback is set then, once, and forwards to whatever
    /// callable is installed at the time.
    bool install(const py::object& callback);

    /// Keeps `data` until the frame carrying it comes back, and returns the
    /// pointer that stands for it in the library (null for None).
    void* carry(const py::object& data);

    /// The data object that `token` stands for, released by the state; None
    /// for a null or unknown token.
    py::object reclaim(void* token);

    /// Drops every data object still waiting (their frames will not come back).
    void dropCarried();

    /// Releases every Python object (GIL held).
    void clear();

    /// Runs `call` on the calling thread (an engine's worker) with the GIL
    /// taken, marking the thread as running `owner`'s callback. An exception
    /// raised by the Python callable is reported through sys.unraisablehook
    /// and swallowed, so that the worker goes on with the next frame.
    template <typename Call>
    void invoke(const LiveEngine* owner, Call&& call);

private:
    std::unordered_map<std::uintptr_t, py::object> carried_;
    std::uintptr_t nextToken_ = 1;
    bool forwarding_ = false;
};

/// Marks the calling thread as running `owner`'s callback while it lives.
class CallbackScope {
public:
    explicit CallbackScope(const LiveEngine* owner);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    const LiveEngine* previous_;
};

template <typename Call>
void CallbackState::invoke(const LiveEngine* owner, Call&& call) {
    if (interpreterStopping()) {
        return;
    }
    py::gil_scoped_acquire gil;
    // The callable is held for the call: the callback may replace it or drop
    // the engine.
    const py::object callable = this->callable;
    CallbackScope scope(owner);
    try {
        call(callable);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(callable);
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        PyErr_WriteUnraisable(callable.ptr());
    }
}

/// The path argument of a factory: a str or an os.PathLike.
std::string pathArgument(const py::object& path);

}  // namespace qvpy
