// The pool is process-wide, so a pool of a chosen size needs its own test
// program: this one builds a pool of three pollers.
#include "toolkit/Poller/EventPollerPool.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include "toolkit/Util/Logger.h"
#include "toolkit/Util/RecordCapture.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kPoolSize = 3;

struct PollerThread {
    EventPoller::Ptr poller;
    std::string name;
    cpu_set_t affinity;
};

// Finds every poller of the pool: each chosen poller is kept busy in a task
// until the others are released, so its load rises and the selection moves on
// to a less loaded one. A poller chosen again is not given a second task.
std::vector<PollerThread> visitEveryPoller(EventPollerPool &pool) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<PollerThread> found;
    std::set<EventPoller *> visited;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (found.size() < pool.executorCount() && std::chrono::steady_clock::now() < deadline) {
        EventPoller::Ptr poller = pool.selectPoller(false);
        if (visited.count(poller.get()) != 0) {
            std::this_thread::sleep_for(milliseconds(2));
            continue;
        }
        visited.insert(poller.get());
        auto seen = std::make_shared<std::promise<PollerThread>>();
        // The task must not own the poller: a poller whose last owner goes
        // away on its own loop thread cannot wait for that thread.
        poller->dispatch(
            [seen, released] {
                PollerThread thread{nullptr, threadName(), {}};
                pthread_getaffinity_np(pthread_self(), sizeof thread.affinity, &thread.affinity);
                seen->set_value(thread);
                released.wait();
            },
            false);
        auto result = seen->get_future();
        if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << "poller did not run its task";
            break;
        }
        found.push_back(result.get());
        found.back().poller = poller;
    }
    release.set_value();
    return found;
}

TEST(EventPollerPoolOfThree, BuildsOnePoolOfThreeNamedPollers) {
    testing::ProcessLogCapture capture("pool of three");
    EventPollerPool::setPoolSize(kPoolSize);

    // Several threads asking at once all get the one pool.
    std::vector<EventPollerPool *> seen(8, nullptr);
    std::vector<std::thread> askers;
    for (auto &slot : seen) {
        askers.emplace_back([&slot] { slot = &EventPollerPool::instance(); });
    }
    for (auto &asker : askers) {
        asker.join();
    }
    EventPollerPool &pool = EventPollerPool::instance();
    for (EventPollerPool *each : seen) {
        EXPECT_EQ(each, &pool);
    }
    ASSERT_EQ(pool.executorCount(), kPoolSize);

    const auto records = capture->records();
    const auto created = std::count_if(records.begin(), records.end(), [](const testing::CapturedRecord &record) {
        return record.level == static_cast<int>(LogLevel::Info) && record.function == "EventPollerPool" &&
               record.text == "EventPoller created size: 3";
    });
    EXPECT_EQ(created, 1);

    // Binding is on by default: poller i runs on processor i where the host may use it.
    cpu_set_t allowed;
    pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed);
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());

    std::set<std::string> names;
    std::set<EventPoller *> pollers;
    for (const PollerThread &thread : visitEveryPoller(pool)) {
        names.insert(thread.name);
        pollers.insert(thread.poller.get());
        const std::size_t index = std::stoul(thread.name.substr(thread.name.rfind(' ') + 1));
        const std::size_t processor = index % processors;
        if (CPU_ISSET(processor, &allowed)) {
            EXPECT_EQ(CPU_COUNT(&thread.affinity), 1) << thread.name;
            EXPECT_TRUE(CPU_ISSET(processor, &thread.affinity)) << thread.name;
        }
    }
    EXPECT_EQ(pollers.size(), kPoolSize);
    EXPECT_EQ(names, (std::set<std::string>{"event poller 0", "event poller 1", "event poller 2"}));
}

TEST(EventPollerPoolOfThree, SettingsAfterTheFirstInstanceChangeNothing) {
    EventPollerPool::setPoolSize(kPoolSize);
    EventPollerPool &pool = EventPollerPool::instance();
    EventPollerPool::setPoolSize(5);
    EventPollerPool::setCpuBinding(false);
    EXPECT_EQ(&EventPollerPool::instance(), &pool);
    EXPECT_EQ(EventPollerPool::instance().executorCount(), kPoolSize);
}

}  // namespace
}  // namespace toolkit
