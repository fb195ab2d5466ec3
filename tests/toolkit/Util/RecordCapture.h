#pragma once

// A test channel that keeps a copy of every record a logger delivers.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/Util/Logger.h"

namespace toolkit {
namespace testing {

/// The fields of one delivered record, copied at delivery (a record's repeat
/// count is reset once the channels have seen it).
struct CapturedRecord {
    int level = 0;
    int line = 0;
    int repeat = 0;
    std::string file;
    std::string function;
    std::string threadName;
    std::string moduleName;
    std::string flag;
    std::string text;
};

class RecordCapture : public LogOutput {
public:
    void write(const Logger &, const LogContextPtr &record) override {
        CapturedRecord copy;
        copy.level = record->level;
        copy.line = record->line;
        copy.repeat = record->repeat;
        copy.file = record->file;
        copy.function = record->function;
        copy.threadName = record->threadName;
        copy.moduleName = record->moduleName;
        copy.flag = record->flag;
        copy.text = record->text();
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::move(copy));
    }

    std::vector<CapturedRecord> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    /// The texts of the records made on the thread called `thread`.
    std::vector<std::string> textsFrom(const std::string &thread) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> texts;
        for (const CapturedRecord &record : records_) {
            if (record.threadName == thread) {
                texts.push_back(record.text);
            }
        }
        return texts;
    }

private:
    mutable std::mutex mutex_; ///< guards records_
    std::vector<CapturedRecord> records_;
};

/// Attaches a RecordCapture to the process-wide logger for the lifetime of the
/// object.
class ProcessLogCapture {
public:
    explicit ProcessLogCapture(std::string name = "test capture")
        : name_(std::move(name)), capture_(std::make_shared<RecordCapture>()) {
        Logger::instance().addChannel(name_, capture_);
    }
    ~ProcessLogCapture() { Logger::instance().removeChannel(name_); }
    ProcessLogCapture(const ProcessLogCapture &) = delete;
    ProcessLogCapture &operator=(const ProcessLogCapture &) = delete;

    RecordCapture &operator*() const { return *capture_; }
    RecordCapture *operator->() const { return capture_.get(); }

private:
    std::string name_;
    std::shared_ptr<RecordCapture> capture_;
};

} // namespace testing
} // namespace toolkit
