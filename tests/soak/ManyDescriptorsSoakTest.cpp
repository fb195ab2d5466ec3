// A host process with more than 1024 open descriptors when the poller pool is
// built: every poller's wake pipe gets descriptor numbers of 1024 and more,
// which a select-based wait could not watch (and would write out of bounds
// for). The pool must work as usual. The pool is process-wide, hence a test
// program of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SoakSupport.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace {

constexpr int kFirstPoolDescriptor = 1100;

// Holds descriptors open until every number below `first` is in use.
class OpenDescriptors {
public:
    explicit OpenDescriptors(int first) {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd == -1) {
                break;
            }
            held_.push_back(fd);
            if (fd >= first - 1) {
                break;
            }
        }
    }
    ~OpenDescriptors() {
        for (int fd : held_) {
            ::close(fd);
        }
    }
    OpenDescriptors(const OpenDescriptors&) = delete;
    OpenDescriptors& operator=(const OpenDescriptors&) = delete;

    /// How many descriptors of number `first` or more are open.
    static int openFrom(int first) {
        int count = 0;
        if (DIR* directory = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(directory)) {
                if (entry->d_name[0] != '.' && std::atoi(entry->d_name) >= first) {
                    ++count;
                }
            }
            ::closedir(directory);
        }
        return count;
    }

    /// The lowest free descriptor number now.
    static int nextFree() {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(fd);
        return fd;
    }

private:
    std::vector<int> held_;
};

TEST(ManyDescriptorsSoak, PoolWorksWithWakePipesAbove1024) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = kFirstPoolDescriptor + 1000;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) {
            GTEST_SKIP() << "the descriptor limit of " << limit.rlim_max << " is too low";
        }
        limit.rlim_cur = wanted;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    soak::SilentOutput silent;
    const std::string settings = soak::oddFrameCamera();
    const qvar::TelemetryRecord telemetry = soak::record();
    const soak::MarkerLists markers = soak::markersAround(soak::kSampleLatitude, soak::kSampleLongitude);

    // The filters pass the first records through; after a window full of
    // one record the pixels stay the same, on either path.
    std::shared_ptr<qvmarker::MarkerEngine> reference = qvmarker::createMarkerEngine(settings);
    soak::MarkerPixels expected;
    for (std::size_t i = 0; i < qvar::DataFilter::kWindow; ++i) {
        expected = soak::workerResult(*reference, telemetry, markers);
    }
    ASSERT_EQ(expected.points.size(), markers.points.size());

    std::shared_ptr<qvmarker::MarkerEngine> engine = qvmarker::createMarkerEngine(settings);
    OpenDescriptors held(kFirstPoolDescriptor);
    ASSERT_GE(OpenDescriptors::nextFree(), kFirstPoolDescriptor);

    const int calls = soak::longForm() ? 20000 : 500;
    int wrong = 0;
    soak::MarkerPixels out;
    const auto start = std::chrono::steady_clock::now();
    for (int call = 0; call < calls; ++call) {
        ASSERT_TRUE(engine->computeMarkers(nullptr, soak::kOddWidth, soak::kOddHeight, telemetry, markers.points,
                                           markers.linesA, markers.linesB, out.points, out.linesA,
                                           out.linesB));
        if (call + 1 >= static_cast<int>(qvar::DataFilter::kWindow) && !(out == expected)) {
            ++wrong;
        }
    }
    const double elapsed = soak::secondsSince(start);
    // The pool's wake pipes (two descriptors for each of its pollers, one
    // per hardware thread) took the numbers after the held ones.
    EXPECT_GE(OpenDescriptors::openFrom(kFirstPoolDescriptor),
              2 * static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ(wrong, 0);
    std::cerr << "pool with wake pipes from descriptor " << kFirstPoolDescriptor << ": " << calls
              << " computeMarkers calls in " << elapsed << " s\n";
}

}  // namespace
