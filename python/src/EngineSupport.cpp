#include "EngineSupport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qvpy {
namespace {

std::atomic<bool> gStopping{false};

// What the interpreter's shutdown waits for. Kept for the whole process (never
// destroyed): parked threads outlive every static object.
struct ExitWait {
    std::mutex mutex;
    std::condition_variable changed;
    // ModuleCall scopes of threads that are not parked.
    int calls = 0;
    // Engines being released on threads of their own.
    int releases = 0;
};

ExitWait& exitWait() {
    static auto* wait = new ExitWait();
    return *wait;
}

// The calling thread's ModuleCall scopes (nested through callbacks), and
// whether it is the thread that shuts the interpreter down.
thread_local int tCalls = 0;
thread_local bool tShuttingDown = false;

// The module's engines that still exist. Guarded by the GIL: engines are
// created and destroyed by Python code.
std::set<LiveEngine*>& liveEngines() {
    static auto* engines = new std::set<LiveEngine*>();  // outlives every engine
    return *engines;
}

thread_local const LiveEngine* tCallbackOwner = nullptr;

}  // namespace

bool interpreterStopping() { return gStopping.load(std::memory_order_acquire); }

namespace {

bool parks() { return interpreterStopping() && !tShuttingDown && tCallbackOwner == nullptr; }

[[noreturn]] void park() {
    ExitWait& wait = exitWait();
    {
        std::lock_guard<std::mutex> lock(wait.mutex);
        // The thread's calls never end; the shutdown waits for them no more.
        wait.calls -= tCalls;
        tCalls = 0;
    }
    wait.changed.notify_all();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace

void parkIfStopping() {
    if (parks()) {
        park();
    }
}

ModuleCall::ModuleCall() {
    {
        ExitWait& wait = exitWait();
        std::lock_guard<std::mutex> lock(wait.mutex);
        if (!parks()) {
            ++wait.calls;
            ++tCalls;
            return;
        }
    }
    // The thread holds the GIL here; it gives it up for good.
    (void)PyEval_SaveThread();
    park();
}

ModuleCall::~ModuleCall() {
    ExitWait& wait = exitWait();
    {
        std::lock_guard<std::mutex> lock(wait.mutex);
        --wait.calls;
        --tCalls;
    }
    wait.changed.notify_all();
}

void releaseOnOwnThread(std::function<void()> release) {
    ExitWait& wait = exitWait();
    {
        std::lock_guard<std::mutex> lock(wait.mutex);
        ++wait.releases;
    }
    std::thread([release = std::move(release), &wait]() mutable {
        release();
        release = nullptr;
        {
            std::lock_guard<std::mutex> lock(wait.mutex);
            --wait.releases;
        }
        wait.changed.notify_all();
    }).detach();
}

LiveEngine::LiveEngine() { liveEngines().insert(this); }

LiveEngine::~LiveEngine() { liveEngines().erase(this); }

bool LiveEngine::inOwnCallback() const { return tCallbackOwner == this; }

void LiveEngine::refuseFromOwnCallback(const char* operation) const {
    if (inOwnCallback()) {
        throw std::runtime_error(std::string(operation) +
                                 " cannot be called from the engine's own result callback: it would wait for the "
                                 "thread that runs the callback");
    }
}

CallGate::Pass CallGate::enter(const char* operation, Waits waits) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    busy_ = true;
    holderWaits_ = waits;
    holder_ = operation;
    return Pass(this);
}

std::optional<CallGate::Pass> CallGate::enterFromCallback(const char* operation, const char** holder) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_ || holderWaits_ == Waits::kForWorker; });
    if (busy_) {
        *holder = holder_;
        return std::nullopt;
    }
    busy_ = true;
    // A call made on the worker never waits for the worker.
    holderWaits_ = Waits::kNever;
    holder_ = operation;
    return Pass(this);
}

void CallGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        holderWaits_ = Waits::kNever;
        holder_ = "";
    }
    changed_.notify_all();
}

std::optional<CallGate::Pass> LiveEngine::enterGateOrBypass(CallGate& gate, const char* operation,
                                                            CallGate::Waits waits) const {
    if (!inOwnCallback()) {
        return gate.enter(operation, waits);
    }
    const char* holder = "";
    return gate.enterFromCallback(operation, &holder);
}

CallGate::Pass LiveEngine::enterGate(CallGate& gate, const char* operation, CallGate::Waits waits) const {
    if (!inOwnCallback()) {
        return gate.enter(operation, waits);
    }
    const char* holder = "";
    std::optional<CallGate::Pass> pass = gate.enterFromCallback(operation, &holder);
    if (!pass) {
        // Raised with the GIL released by the caller; the exception object is
        // made only once the GIL is back.
        throw std::runtime_error(std::string(operation) +
                                 " cannot be called from the engine's own result callback while another thread "
                                 "is in " + holder + ", which waits for the thread that runs the callback");
    }
    return std::move(*pass);
}

void shutdownLiveEngines() {
    tShuttingDown = true;
    ExitWait& wait = exitWait();
    {
        std::lock_guard<std::mutex> lock(wait.mutex);
        gStopping.store(true, std::memory_order_release);
    }
    {
        // The threads inside calls into the module need the GIL to finish
        // them; each either returns to Python or parks at its next GIL
        // release. A worker running a result callback finishes it (no callback
        // starts any more). This thread's own calls (none from the atexit
        // hook) are not waited for.
        const int own = tCalls;
        GilRelease release;
        std::unique_lock<std::mutex> lock(wait.mutex);
        wait.changed.wait(lock, [&wait, own] { return wait.calls == own && wait.releases == 0; });
    }
    // No other thread is inside an engine now, nor enters one (a thread parked
    // inside an operation has left the engine's gate): each engine is stopped
    // by this thread alone.
    const std::vector<LiveEngine*> engines(liveEngines().begin(), liveEngines().end());
    for (LiveEngine* engine : engines) {
        engine->shutdown();
    }
}

CallbackScope::CallbackScope(const LiveEngine* owner) : previous_(tCallbackOwner) { tCallbackOwner = owner; }

CallbackScope::~CallbackScope() { tCallbackOwner = previous_; }

CallbackState::~CallbackState() {
    // Normally cleared by the engine object with the GIL held; what is left
    // here is released only while the interpreter can take it.
    if (!callable && carried_.empty()) {
        return;
    }
    if (Py_IsInitialized() && !interpreterStopping()) {
        py::gil_scoped_acquire gil;
        clear();
    } else {
        // release() gives up the pointer without lowering the reference count, which would need a
        // running interpreter; the objects are deliberately leaked.
        callable.release();
        for (auto& entry : carried_) {
            entry.second.release();
        }
    }
}

void* CallbackState::carry(const py::object& data) {
    if (data.is_none()) {
        return nullptr;
    }
    // Counting starts at 1, so no early token equals the null that stands for None. Carrying one
    // object twice gives two tokens, say 1 and 2, each reclaimed separately.
    const std::uintptr_t token = nextToken_++;
    carried_.emplace(token, data);
    return reinterpret_cast<void*>(token);
}

py::object CallbackState::reclaim(void* token) {
    const auto found = carried_.find(reinterpret_cast<std::uintptr_t>(token));
    if (found == carried_.end()) {
        return py::none();
    }
    py::object data = std::move(found->second);
    carried_.erase(found);
    return data;
}

bool CallbackState::install(const py::object& callback) {
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) {
        throw py::type_error("the result callback must be callable or None");
    }
    callable = callback;
    // forwarding_ stays set once raised: installing f returns true, then None false, then g false,
    // as the engine's callback already reads `callable`.
    if (callback.is_none() || forwarding_) {
        return false;
    }
    forwarding_ = true;
    return true;
}

void CallbackState::dropCarried() { carried_.clear(); }

void CallbackState::clear() {
    callable = py::object();
    carried_.clear();
}

std::string pathArgument(const py::object& path) {
    const py::object text = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(text)) {
        throw py::type_error("a path must be a str or an os.PathLike giving a str");
    }
    return text.cast<std::string>();
}

void raiseConstructionError(const std::string& text, const std::vector<std::string>& paths) {
    // "ERROR <number>: <message>\n"
    int number = 0;
    std::string message = text;
    if (message.compare(0, 6, "ERROR ") == 0) {
        char* end = nullptr;
        const long parsed = std::strtol(message.c_str() + 6, &end, 10);
        if (end != message.c_str() + 6 && end[0] == ':' && end[1] == ' ') {
            number = static_cast<int>(parsed);
            message = std::string(end + 2);
        }
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    // GDAL's error numbers of a file that could not be read or opened.
    constexpr int kFileIoError = 3;
    constexpr int kOpenFailed = 4;
    if (number != kFileIoError && number != kOpenFailed) {
        throw py::value_error(message);
    }
    for (const std::string& path : paths) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
            PyErr_SetObject(PyExc_FileNotFoundError,
                            py::make_tuple(ENOENT, message, py::str(path)).ptr());
            throw py::error_already_set();
        }
    }
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

}  // namespace qvpy
