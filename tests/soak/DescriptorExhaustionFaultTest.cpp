// A host process that has used up its descriptors when the poller pool is
// first needed: the first computeMarkers cannot build the first poller's wake
// pipe and raises that error to the caller, nothing is left behind, and once
// descriptors are free again a later call builds the pool and succeeds. The
// pool is process-wide, hence a test program of its own.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SoakSupport.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Util/Clock.h"

namespace {

std::size_t entriesOf(const char* directoryPath) {
    std::size_t count = 0;
    if (DIR* directory = ::opendir(directoryPath)) {
        while (const dirent* entry = ::readdir(directory)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(directory);
    }
    return count;
}

int highestOpenDescriptor() {
    int highest = 2;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(directory)) {
            if (entry->d_name[0] != '.') {
                highest = std::max(highest, std::atoi(entry->d_name));
            }
        }
        ::closedir(directory);
    }
    return highest;
}

// While it lives the process cannot open a single descriptor more: the limit
// is just above the highest open one and every free number below it is taken.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 1);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(0); fd != -1; fd = ::dup(0)) {
            fillers_.push_back(fd);
        }
    }
    ~NoFreeDescriptors() {
        for (int fd : fillers_) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

// The undefined-behaviour sanitizer checks an object's dynamic type by
// writing the object's memory into a pipe of its own; with no descriptor left
// that check fails and reports valid objects as broken.
bool dynamicTypeCheckNeedsDescriptors() {
    return ::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr;
}

TEST(DescriptorExhaustionFault, FirstComputeRaisesWakePipeErrorAndALaterCallSucceeds) {
    if (dynamicTypeCheckNeedsDescriptors()) {
        GTEST_SKIP() << "the dynamic type checks of this build cannot run without free descriptors";
    }
    soak::SilentOutput silent;
    const std::string settings = soak::oddFrameCamera();
    const qvar::TelemetryRecord telemetry = soak::record();
    const soak::MarkerLists markers = soak::markersAround(soak::kSampleLatitude, soak::kSampleLongitude);

    // The settings file is read while descriptors are free.
    std::shared_ptr<qvmarker::MarkerEngine> engine = qvmarker::createMarkerEngine(settings);
    // The clock's stamp thread, which the first clock read starts and which
    // runs until the process ends, is not the pool's.
    toolkit::initMillisecondThread();
    const std::size_t threadsBefore = entriesOf("/proc/self/task");
    const std::size_t descriptorsBefore = entriesOf("/proc/self/fd");

    soak::MarkerPixels untouched;
    untouched.points.assign(3, cv::Point(7, 7));
    soak::MarkerPixels out = untouched;
    std::string message;
    {
        NoFreeDescriptors exhausted;
        try {
            engine->computeMarkers(nullptr, soak::kOddWidth, soak::kOddHeight, telemetry, markers.points,
                                   markers.linesA, markers.linesB, out.points, out.linesA, out.linesB);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
    }
    EXPECT_EQ(message, "Create windows pipe failed: too many open files");
    EXPECT_TRUE(out == untouched);
    // No poller thread and no socket is left behind.
    EXPECT_EQ(entriesOf("/proc/self/task"), threadsBefore);
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptorsBefore);

    // With descriptors free again the next call builds the pool. The same
    // engine's filters have seen one record more; a second engine gives the
    // reference through the worker, which needs no pool.
    std::shared_ptr<qvmarker::MarkerEngine> reference = qvmarker::createMarkerEngine(settings);
    soak::workerResult(*reference, telemetry, markers);
    const soak::MarkerPixels expected = soak::workerResult(*reference, telemetry, markers);
    ASSERT_FALSE(expected.points.empty());
    ASSERT_EQ(expected.points.size(), markers.points.size());

    EXPECT_TRUE(engine->computeMarkers(nullptr, soak::kOddWidth, soak::kOddHeight, telemetry, markers.points,
                                       markers.linesA, markers.linesB, out.points, out.linesA, out.linesB));
    EXPECT_TRUE(out == expected);
    EXPECT_GT(entriesOf("/proc/self/task"), threadsBefore);
}

}  // namespace
