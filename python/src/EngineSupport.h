#pragma once

// What both engine classes of the module share: the Python side of a result
// callback (the callable and the data objects carried along with frames), the
// guard against engine calls from an engine's own callback, the gate that
// lets one Python call at a time into an engine, the release of the GIL
// around the library's calls, and what the module does before the interpreter
// shuts down: it waits for the calls into the module on other threads, stops
// every live engine, and parks every other thread that would come back into
// Python from a call into the module from then on.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// True once the interpreter has begun to shut down: engines are stopped then,
/// and no thread of the library calls into Python any more.
bool interpreterStopping();

/// Once the interpreter has begun to shut down, parks the calling thread for
/// good, unless it is the thread that shuts the interpreter down or an
/// engine's worker running a result callback (those have to end). A thread
/// that took the GIL back during the interpreter's finalization would be ended
/// by the interpreter with a forced unwind, and the unwind would release the
/// Python objects of the C++ frames it passes without the GIL, beside the
/// finalization's own collection; a parked thread never comes back into Python
/// and ends with the process. Called with the GIL released.
void parkIfStopping();

/// Releases the GIL for its lifetime, like py::gil_scoped_release, for the
/// library's calls. A thread that releases or would take the GIL back once the
/// interpreter stops is parked instead (parkIfStopping). Its destructor is not
/// noexcept: should a thread still be ended by the interpreter with
/// pthread_exit while it takes the GIL back, the forced unwind must leave this
/// destructor; from a noexcept one (py::gil_scoped_release's) it would end the
/// whole process with std::terminate instead.
class GilRelease {
public:
    GilRelease() : state_(PyEval_SaveThread()) { parkIfStopping(); }
    ~GilRelease() noexcept(false) {
        parkIfStopping();
        PyEval_RestoreThread(state_);
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};

/// Lets the calls of Python threads into one engine through one at a time
/// (the engine takes one call at a time), and tells an engine's own result
/// callback at once when the call inside the gate waits for the callback's
/// thread, instead of letting it wait for ever. Every wait here happens with
/// the GIL released.
class CallGate {
public:
    /// Whether a call may wait for the engine's worker (its callback
    /// included) before it returns.
    enum class Waits { kNever, kForWorker };

    /// Holds the gate until destroyed.
    class Pass {
    public:
        explicit Pass(CallGate* gate) : gate_(gate) {}
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (gate_ != nullptr) gate_->leave();
        }

    private:
        CallGate* gate_;
    };

    /// Waits until no other call is inside, then enters as `operation`.
    Pass enter(const char* operation, Waits waits);

    /// For a call from the engine's own result callback: waits while the call
    /// inside ends by itself and enters then; returns nothing at once when the
    /// call inside waits for the worker, that is for the calling thread.
    /// `holder` receives that call's name.
    std::optional<Pass> enterFromCallback(const char* operation, const char** holder);

private:
    void leave();

    // Guards busy_, holderWaits_ and holder_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    Waits holderWaits_ = Waits::kNever;
    const char* holder_ = "";
};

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

    /// Enters `gate` for `operation`. From this engine's own callback it
    /// raises RuntimeError at once when the call inside the gate waits for
    /// the callback's thread (the engine's worker).
    CallGate::Pass enterGate(CallGate& gate, const char* operation, CallGate::Waits waits) const;

    /// As enterGate, but from this engine's own callback it returns nothing
    /// (instead of raising) when the call inside waits for the worker: the
    /// caller then runs an operation that is safe beside that call without
    /// the gate.
    std::optional<CallGate::Pass> enterGateOrBypass(CallGate& gate, const char* operation,
                                                    CallGate::Waits waits) const;
};

/// Marks one Python call into the module (an engine operation, an engine's
/// release, or a function that releases the GIL around the library) for the
/// interpreter's shutdown, which waits until no other thread is inside one
/// before it stops the engines: after its GIL release such a call runs Python
/// code (the result's objects) with Python objects on its C++ frames, and none
/// of that may be left to a thread that the finalization would end. Used as
/// the call guard of those functions (py::call_guard<ModuleCall>); made with
/// the GIL held. Once the interpreter stops, a new call parks its thread at
/// once (as parkIfStopping).
class ModuleCall {
public:
    ModuleCall();
    ~ModuleCall();
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;
};

/// Defines an engine class's operations on `Class` (a py::class_), each with
/// ModuleCall as its call guard.
template <typename Class>
class GuardedMethods {
public:
    explicit GuardedMethods(Class& type) : type_(type) {}

    template <typename... Args>
    GuardedMethods& def(Args&&... args) {
        type_.def(std::forward<Args>(args)..., py::call_guard<ModuleCall>());
        return *this;
    }

private:
    Class& type_;
};

/// Runs `release` (the last reference to an engine released by its own result
/// callback, which ends the engine's worker) on a detached thread of its own;
/// the interpreter's shutdown waits for it.
void releaseOnOwnThread(std::function<void()> release);

/// Before the interpreter shuts down (atexit, GIL held): marks the interpreter
/// as stopping, waits with the GIL released until every ModuleCall and engine
/// release on other threads has ended or parked its thread, then stops every
/// live engine, ending its worker.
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

/// Raises the Python exception for the library's construction error `text`
/// ("ERROR <number>: <message>" and a line end) about the files `paths`:
/// FileNotFoundError naming the first of them that does not exist when the
/// library could not open a file, OSError when it could not open one that
/// exists, ValueError for any other error (a file that is read but holds a
/// value the library refuses). The message is the library's, without its
/// number and line end.
[[noreturn]] void raiseConstructionError(const std::string& text, const std::vector<std::string>& paths);

}  // namespace qvpy
