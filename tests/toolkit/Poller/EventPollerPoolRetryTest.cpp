// A pool that cannot be built (no descriptors left for a wake pipe) is built
// by a later call. The pool is process-wide, hence a test program of its own.
#include "toolkit/Poller/EventPollerPool.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "toolkit/Util/Clock.h"
#include "toolkit/Util/Logger.h"

namespace toolkit {
namespace {

// Leaves exactly `free` descriptors for the process to open: lowers the limit
// and fills every other free descriptor number below it. Undone on destruction.
class DescriptorShortage {
public:
    explicit DescriptorShortage(int free) {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit lowered = _saved;
        lowered.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 1 + free);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(0); fd != -1; fd = ::dup(0)) {
            _fillers.push_back(fd);
        }
        for (int i = 0; i < free && !_fillers.empty(); ++i) {
            ::close(_fillers.back());
            _fillers.pop_back();
        }
    }
    ~DescriptorShortage() {
        for (int fd : _fillers) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &_saved);
    }

private:
    static int highestOpenDescriptor() {
        int highest = 2;
        if (DIR *directory = ::opendir("/proc/self/fd")) {
            while (const dirent *entry = ::readdir(directory)) {
                if (entry->d_name[0] != '.') {
                    highest = std::max(highest, std::atoi(entry->d_name));
                }
            }
            ::closedir(directory);
        }
        return highest;
    }

    rlimit _saved{};
    std::vector<int> _fillers;
};

std::size_t entriesOf(const char *directoryPath) {
    std::size_t count = 0;
    if (DIR *directory = ::opendir(directoryPath)) {
        while (const dirent *entry = ::readdir(directory)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(directory);
    }
    return count;
}

// The undefined-behaviour sanitizer checks an object's dynamic type by
// writing its vtable into a pipe of its own; with every descriptor in use that
// check fails and reports valid objects on the pollers' threads as broken.
bool dynamicTypeCheckNeedsDescriptors() {
    return ::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr;
}

TEST(EventPollerPoolRetry, FailedConstructionIsRetriedByTheNextCall) {
    if (dynamicTypeCheckNeedsDescriptors()) {
        GTEST_SKIP() << "the type checks of this build cannot run without free descriptors";
    }
    EventPollerPool::setPoolSize(3);
    // Start the clock thread and the logger before the limit is lowered.
    nowMicroseconds(false);
    Logger::instance();

    const std::size_t threadsBefore = entriesOf("/proc/self/task");
    const std::size_t descriptorsBefore = entriesOf("/proc/self/fd");
    std::string message;
    {
        // Room for one wake pipe (listener, write end, read end) and one more
        // descriptor: the second poller's pipe cannot be built.
        DescriptorShortage shortage(4);
        try {
            EventPollerPool::instance();
        } catch (const std::runtime_error &error) {
            message = error.what();
        }
    }
    EXPECT_EQ(message, "Create windows pipe failed: too many open files");
    // The poller built before the failure is gone with its thread and pipe.
    EXPECT_EQ(entriesOf("/proc/self/task"), threadsBefore);
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptorsBefore);

    EventPollerPool &pool = EventPollerPool::instance();
    EXPECT_EQ(pool.executorCount(), 3u);
    std::promise<int> ran;
    pool.selectPoller(true)->dispatch([&ran] { ran.set_value(42); }, false);
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(result.get(), 42);
}

}  // namespace
}  // namespace toolkit
