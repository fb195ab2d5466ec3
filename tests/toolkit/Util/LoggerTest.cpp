/*
 * Tests the path of a log record from the statement that makes it, through the logger's repeat
 * suppression, to its channels or to a writer set in their place. Most suppression tests build
 * records with made-up timestamps and hand them to deliver(), so the time window is tested without
 * waiting; one test repeats this on the real clock. A RecordCapture channel keeps what was
 * delivered, and the tests compare its texts, order and repeat counts. The remaining tests cover
 * how records are filled in, delivery from several threads, and the process-wide logger.
 */
#include "toolkit/Util/Logger.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/Util/ModulePath.h"
#include "toolkit/Util/ThreadName.h"
#include "toolkit/Util/RecordCapture.h"

namespace toolkit {
namespace {

using testing::CapturedRecord;
using testing::RecordCapture;

// A record made at `milliseconds` after an arbitrary start (microsecond
// resolution through `extraMicroseconds`).
LogContextPtr recordAt(const std::string &file, int line, const std::string &text, int64_t milliseconds,
                       int64_t extraMicroseconds = 0) {
    auto record = std::make_shared<LogContext>(LogLevel::Info, file.c_str(), "report", line);
    *record << text;
    // Because of this start, a record even 1 ms later falls into the next second. For milliseconds
    // = 100 the result is 1700000001 s and 99000 us, so the tests also exercise elapsed time
    // across a second boundary.
    const int64_t start = 1700000000LL * 1000000 + 999000; // just before a whole second
    const int64_t at = start + milliseconds * 1000 + extraMicroseconds;
    record->timestamp.seconds = static_cast<uint32_t>(at / 1000000);
    record->timestamp.microseconds = static_cast<uint32_t>(at % 1000000);
    return record;
}

// Gives each test its own logger with a capturing channel, so the suppression state of one test
// cannot leak into the next.
class RepeatSuppression : public ::testing::Test {
protected:
    // Both members already exist here although they are declared further down, since their
    // initializers run before the constructor body.
    RepeatSuppression() { logger->addChannel("capture", capture); }

    // The repeat counts in delivery order. Their number also tells how many records got through,
    // so one comparison checks both.
    std::vector<int> deliveredRepeats() const {
        std::vector<int> repeats;
        for (const CapturedRecord &record : capture->records()) {
            repeats.push_back(record.repeat);
        }
        return repeats;
    }

    // Held by pointer so that a test can destroy the logger with reset() and still read the
    // capture afterwards.
    std::shared_ptr<Logger> logger = std::make_shared<Logger>("test");
    std::shared_ptr<RecordCapture> capture = std::make_shared<RecordCapture>();
};

TEST_F(RepeatSuppression, SecondIdenticalReportWithinWindowIsDroppedAndCounted) {
    logger->deliver(recordAt("a.cpp", 10, "same", 0));
    logger->deliver(recordAt("a.cpp", 10, "same", 100));
    EXPECT_EQ(deliveredRepeats(), std::vector<int>{0});
    // The dropped report is not lost: it is counted on the record the logger remembers, ready for
    // the next delivery.
    EXPECT_EQ(logger->lastRecord()->repeat, 1);
}

TEST_F(RepeatSuppression, ReportRepeatedEvery100MsIsDeliveredEvery600MsWithCountSix) {
    std::vector<int64_t> deliveredAt;
    // The record at 0 is delivered, and those at 100 to 500 are dropped, as 500 does not exceed
    // the window. The one at 600 is delivered with count 6: five dropped plus itself. The window
    // then starts again from 600, which gives 1200 and 1800.
    for (int64_t t = 0; t <= 1800; t += 100) {
        const std::size_t before = capture->records().size();
        logger->deliver(recordAt("a.cpp", 10, "tick", t));
        if (capture->records().size() != before) {
            deliveredAt.push_back(t);
        }
    }
    EXPECT_EQ(deliveredAt, (std::vector<int64_t>{0, 600, 1200, 1800}));
    EXPECT_EQ(deliveredRepeats(), (std::vector<int>{0, 6, 6, 6}));
    // The last report, at 1800, was delivered, so nothing is pending and the count is back at
    // zero.
    EXPECT_EQ(logger->lastRecord()->repeat, 0);
}

// Both records' times as microseconds after a whole second.
struct WindowCase {
    int64_t earlierUs;
    int64_t laterUs;
    bool delivered;
};

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would add a
// second Test base.
class RepeatWindowEdge : public RepeatSuppression, public ::testing::WithParamInterface<WindowCase> {};

// Elapsed time is whole seconds times 1000 plus the microsecond difference
// truncated to milliseconds; a repeat is delivered when that exceeds 500.
TEST_P(RepeatWindowEdge, RepeatIsDeliveredOnlyWhenMoreThan500MillisecondsHavePassed) {
    const WindowCase &c = GetParam();
    // Moving back 999 ms cancels the offset of recordAt's start, so both records count from
    // 1700000000 s exactly and the cases can be read as plain microsecond offsets.
    const int64_t whole = -999; // recordAt's start is 999 ms into a second
    logger->deliver(recordAt("a.cpp", 10, "same", whole, c.earlierUs));
    logger->deliver(recordAt("a.cpp", 10, "same", whole, c.laterUs));
    EXPECT_EQ(capture->records().size(), c.delivered ? 2u : 1u);
}

// 500999 us truncates to 500 ms and is still dropped, while 501000 gives 501 and is delivered.
// From 999000 to 1499000 the sum is 1000 + (499000 - 999000) / 1000 = 500, so that repeat is
// dropped too. A later record with an earlier time, 5000000 then 2000000, gives -3000 and counts
// as inside the window.
INSTANTIATE_TEST_SUITE_P(Edges, RepeatWindowEdge,
                         ::testing::Values(WindowCase{0, 0, false}, WindowCase{0, 500000, false},
                                           WindowCase{0, 500999, false}, WindowCase{0, 501000, true},
                                           // across a second: 1000 + (499999 - 999000) / 1000 = 501
                                           WindowCase{999000, 1499999, true},
                                           WindowCase{999000, 1499000, false},
                                           WindowCase{5000000, 2000000, false},
                                           WindowCase{0, 5000000, true}));

// The different report closes the run before it. Two repeats were dropped, so "first" goes out
// again with count 2, and only then does "second" follow with a count of its own. The window plays
// no part here, as everything happens within 300 ms.
TEST_F(RepeatSuppression, DifferentReportAfterDroppedRepeatsRedeliversThePreviousWithItsCount) {
    logger->deliver(recordAt("a.cpp", 10, "first", 0));
    logger->deliver(recordAt("a.cpp", 10, "first", 100));
    logger->deliver(recordAt("a.cpp", 10, "first", 200));
    logger->deliver(recordAt("a.cpp", 10, "second", 300));

    const std::vector<CapturedRecord> records = capture->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "first");
    EXPECT_EQ(records[0].repeat, 0);
    EXPECT_EQ(records[1].text, "first");
    EXPECT_EQ(records[1].repeat, 2);
    EXPECT_EQ(records[2].text, "second");
    EXPECT_EQ(records[2].repeat, 0);
}

struct DistinctCase {
    const char *file;
    int line;
    const char *text;
};

// Each case changes just one of file, line and text, so each of these fields alone must be enough
// to tell two reports apart.
class DistinctReports : public RepeatSuppression, public ::testing::WithParamInterface<DistinctCase> {};

TEST_P(DistinctReports, AreNotTreatedAsRepeats) {
    const DistinctCase &c = GetParam();
    logger->deliver(recordAt("a.cpp", 10, "same", 0));
    // At 100 ms a true repeat would be dropped, so the second delivery can only come from the
    // changed field.
    logger->deliver(recordAt(c.file, c.line, c.text, 100));
    EXPECT_EQ(deliveredRepeats(), (std::vector<int>{0, 0}));
    EXPECT_EQ(logger->lastRecord()->text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Fields, DistinctReports,
                         ::testing::Values(DistinctCase{"b.cpp", 10, "same"}, DistinctCase{"a.cpp", 11, "same"},
                                           DistinctCase{"a.cpp", 10, "other"}));

TEST_F(RepeatSuppression, RealClockDropsAQuickRepeatAndDeliversOneAfterTheWindow) {
    // The calls share this lambda's file, function and line, which is what makes equal texts count
    // as repeats; separate statements would have different lines.
    auto report = [this](const char *text) { LogStatement(*logger, LogLevel::Warn, __FILE__, __func__, __LINE__) << text; };
    report("burst");
    report("burst");
    report("burst");
    ASSERT_EQ(capture->records().size(), 1u);
    // Longer than the 500 ms window. The next report is delivered with count 3: the two dropped
    // ones plus itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    report("burst");
    EXPECT_EQ(deliveredRepeats(), (std::vector<int>{0, 3}));
}

TEST_F(RepeatSuppression, DestructionFlushesPendingRepeatsThenDeliversAnEmptyInfoRecord) {
    logger->deliver(recordAt("a.cpp", 10, "pending", 0));
    logger->deliver(recordAt("a.cpp", 10, "pending", 100));
    // Destroying the logger makes it deliver twice more: the pending record with its count of 1,
    // then an empty one made in its destructor. Code that counts records must expect these if it
    // outlives the logger.
    logger.reset();

    const std::vector<CapturedRecord> records = capture->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].text, "pending");
    EXPECT_EQ(records[1].repeat, 1);
    EXPECT_EQ(records[2].function, "~Logger");
    EXPECT_EQ(records[2].level, static_cast<int>(LogLevel::Info));
    EXPECT_EQ(records[2].text, "");
}

TEST(LogChannels, AreWrittenInNameOrder) {
    struct Recorder : LogOutput {
        Recorder(std::vector<std::string> &order, std::string name) : order(order), name(std::move(name)) {}
        void write(const Logger &, const LogContextPtr &) override { order.push_back(name); }
        std::vector<std::string> &order;
        std::string name;
    };
    // Must be declared before the logger. The recorders keep a reference to it, and the logger's
    // destructor delivers a last record that still writes to it.
    std::vector<std::string> order;
    Logger logger("test");
    logger.addChannel("zulu", std::make_shared<Recorder>(order, "zulu"));
    logger.addChannel("alpha", std::make_shared<Recorder>(order, "alpha"));
    logger.addChannel("mike", std::make_shared<Recorder>(order, "mike"));
    // Removing the channel before anything is delivered must leave no trace of it in the order,
    // although the other two stay.
    logger.removeChannel("mike");
    logger.deliver(recordAt("a.cpp", 1, "x", 0));
    EXPECT_EQ(order, (std::vector<std::string>{"alpha", "zulu"}));
}

TEST(LogStatementRecord, CarriesLevelPositionThreadModuleAndText) {
    Logger logger("test");
    auto capture = std::make_shared<RecordCapture>();
    logger.addChannel("capture", capture);
    setThreadName("logging test thread");

    const int line = __LINE__ + 1;
    // The record is delivered when the temporary statement object dies at the semicolon, so the
    // capture can be read right after. std::endl ends up in the text as a newline.
    LogStatement(logger, LogLevel::Error, __FILE__, __func__, line) << "value " << 42 << ' ' << 1.5 << std::endl;

    const std::vector<CapturedRecord> records = capture->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 4);
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[0].file, "LoggerTest.cpp");
    // GoogleTest turns the body of a TEST into a member function named TestBody, which is what
    // __func__ yields here.
    EXPECT_EQ(records[0].function, "TestBody");
    EXPECT_EQ(records[0].threadName, "logging test thread");
    EXPECT_EQ(records[0].moduleName, libraryFileName());
    EXPECT_FALSE(records[0].moduleName.empty());
    EXPECT_EQ(records[0].flag, "");
    EXPECT_EQ(records[0].text, "value 42 1.5\n");
}

struct CutCase {
    const char *file;
    const char *function;
    const char *expectedFile;
    const char *expectedFunction;
};

class RecordNameCutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(RecordNameCutting, KeepsBaseNameOfFileAndLastPartOfFunction) {
    const CutCase &c = GetParam();
    LogContext record(LogLevel::Debug, c.file, c.function, 1);
    EXPECT_EQ(record.file, c.expectedFile);
    EXPECT_EQ(record.function, c.expectedFunction);
}

// The file is cut after its last slash. A backslash separates only in a path without slashes, so
// "dir/odd\name.cpp" keeps "odd\name.cpp". The function keeps what follows its last "::", and a
// name without one, even an empty name, stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, RecordNameCutting,
    ::testing::Values(CutCase{"/src/toolkit/Poller/EventPoller.cpp", "toolkit::EventPoller::addEvent",
                              "EventPoller.cpp", "addEvent"},
                      CutCase{"C:\\build\\src\\EventPoller.cpp", "toolkit::EventPoller::~EventPoller",
                              "EventPoller.cpp", "~EventPoller"},
                      CutCase{"dir/odd\\name.cpp", "plain", "odd\\name.cpp", "plain"},
                      CutCase{"bare.cpp", "", "bare.cpp", ""}));

TEST(LogContextText, IsFrozenAtTheFirstCall) {
    LogContext record(LogLevel::Info, "a.cpp", "f", 1);
    record << "before";
    EXPECT_EQ(record.text(), "before");
    // The stream still accepts this, but text() keeps returning what it built on its first call.
    // Anything that must show up has to be written before the text is first read.
    record << " after";
    EXPECT_EQ(record.text(), "before");
}

TEST(LogWriter, ReceivesRecordsInsteadOfTheChannels) {
    struct Forwarder : LogForwarder {
        void write(const LogContextPtr &record, Logger &) override { texts.push_back(record->text()); }
        std::vector<std::string> texts;
    };
    Logger logger("test");
    auto capture = std::make_shared<RecordCapture>();
    auto forwarder = std::make_shared<Forwarder>();
    logger.addChannel("capture", capture);
    // While a writer is set, records go to it alone and the capture stays empty; setting null
    // hands delivery back to the channels. The capture's single record at the end proves both.
    logger.setWriter(forwarder);
    LogStatement(logger, LogLevel::Info, __FILE__, __func__, __LINE__) << "forwarded";
    logger.setWriter(nullptr);
    LogStatement(logger, LogLevel::Info, __FILE__, __func__, __LINE__) << "delivered";

    EXPECT_EQ(forwarder->texts, std::vector<std::string>{"forwarded"});
    ASSERT_EQ(capture->records().size(), 1u);
    EXPECT_EQ(capture->records()[0].text, "delivered");
}

TEST(LogDelivery, ConcurrentReportsAreEachDeliveredOnce) {
    constexpr int kThreads = 4;
    constexpr int kReports = 2000;
    Logger logger("test");
    auto capture = std::make_shared<RecordCapture>();
    logger.addChannel("capture", capture);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            // The number in each text makes it unique. All threads log from the same line, so
            // equal texts could be dropped as repeats and the count would no longer come out.
            for (int i = 0; i < kReports; ++i) {
                LogStatement(logger, LogLevel::Info, __FILE__, __func__, __LINE__) << t << ':' << i;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::vector<int> seen(kThreads * kReports, 0);
    for (const CapturedRecord &record : capture->records()) {
        const std::size_t colon = record.text.find(':');
        ASSERT_NE(colon, std::string::npos);
        // Turns "t:i" into a slot of its own: "3:1999" gives 3 * 2000 + 1999 = 7999, the last of
        // the 8000.
        ++seen[std::stoi(record.text.substr(0, colon)) * kReports + std::stoi(record.text.substr(colon + 1))];
    }
    // Every slot must be exactly one; a lost report leaves a zero and a doubled one leaves a two,
    // and both lower this count.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kReports);
}

TEST(ProcessLogger, IsOneLoggerNamedAfterTheHostExecutable) {
    Logger &logger = Logger::instance();
    EXPECT_EQ(&logger, Logger::sharedInstance().get());
    EXPECT_EQ(logger.loggerName(), moduleFileName(true));
    EXPECT_FALSE(logger.loggerName().empty());
}

TEST(ProcessLogger, ReportsReachAnAttachedChannel) {
    // Attached before the first report, since the capture can hold only what is logged while it is
    // in place.
    testing::ProcessLogCapture capture;
    TOOLKIT_WARN << "attached " << 7;
    // Here the caller supplies the function name in place of its own, and it is cut to its last
    // part like any other.
    TOOLKIT_LOG_FROM(LogLevel::Error, "toolkit::EventPoller::flushDelayTask") << "named";
    const std::vector<CapturedRecord> records = capture->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "attached 7");
    EXPECT_EQ(records[0].level, static_cast<int>(LogLevel::Warn));
    EXPECT_EQ(records[1].function, "flushDelayTask");
    EXPECT_EQ(records[1].level, static_cast<int>(LogLevel::Error));
}

TEST(ProcessLogger, PrintsNothingWithoutChannels) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Runs through the level numbers up to 4, which is Error, so that no severity falls back to
    // printing on the console.
    for (int level = 0; level <= 4; ++level) {
        TOOLKIT_LOG(static_cast<LogLevel>(level)) << "silent report " << level;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace toolkit
