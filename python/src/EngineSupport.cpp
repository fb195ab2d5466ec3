/*
 * Tracks live engines and carries result callbacks into Python. LiveEngine objects enter a shared
 * set on construction and leave it on destruction; shutdownLiveEngines() stops those in the set,
 * then raises the stopping flag. CallbackScope records per thread whose callback is running, which
 * refuseFromOwnCallback() checks. CallbackState holds the callable and maps integer tokens to the
 * objects travelling with frames.
 */
#include "EngineSupport.h"

#include <atomic>
#include <set>
#include <vector>

namespace qvpy {
namespace {

std::atomic<bool> gStopping{false};

// The module's engines that still exist. Guarded by the GIL: engines are
// created and destroyed by Python code.
std::set<LiveEngine*>& liveEngines() {
    static auto* engines = new std::set<LiveEngine*>();  // outlives every engine
    return *engines;
}

thread_local const LiveEngine* tCallbackOwner = nullptr;

}  // namespace

bool interpreterStopping() { return gStopping.load(std::memory_order_acquire); }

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

void shutdownLiveEngines() {
    // Iterates over a copy, because engine constructors and destructors change the set itself.
    const std::vector<LiveEngine*> engines(liveEngines().begin(), liveEngines().end());
    for (LiveEngine* engine : engines) {
        engine->shutdown();
    }
    // Set only after the engines have stopped: until then invoke() still delivers results to
    // Python, afterwards it returns before asking for the GIL.
    gStopping.store(true, std::memory_order_release);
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

}  // namespace qvpy
