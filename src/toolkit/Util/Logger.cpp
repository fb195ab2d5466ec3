#include "toolkit/Util/Logger.h"

#include <cstring>
#include <utility>

#include "toolkit/Util/ModulePath.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {

namespace {

const char *afterLast(const char *text, char separator) {
    const char *found = std::strrchr(text, separator);
    return found ? found + 1 : text;
}

const char *baseName(const char *path) {
    if (path == nullptr) {
        return "";
    }
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : afterLast(path, '\\');
}

// Milliseconds from `earlier` to `later`. The seconds are subtracted modulo
// 2^32, so the difference stays right when the 32-bit seconds wrap.
int64_t elapsedMilliseconds(const WallTime &later, const WallTime &earlier) {
    const int64_t seconds = static_cast<int32_t>(later.seconds - earlier.seconds);
    const int64_t microseconds = static_cast<int64_t>(later.microseconds) - earlier.microseconds;
    return seconds * 1000 + microseconds / 1000;
}

// The process-wide logger's holder. Never destroyed, because the detached
// stamp thread may report at any time, also during the process's exit; the
// logger itself is released at exit by a Releaser.
struct ProcessLogger {
    std::mutex mutex; ///< guards logger and released
    std::shared_ptr<Logger> logger;
    bool released = false;
};

ProcessLogger &processLogger() {
    static ProcessLogger *const holder = new ProcessLogger;
    return *holder;
}

// Drops the process-wide reference at exit. Constructed right after the logger,
// so it runs after the exit-time destruction of everything built later (the
// poller pool and its pollers, which hold their own references anyway).
struct Releaser {
    ~Releaser() {
        std::shared_ptr<Logger> last;
        {
            ProcessLogger &holder = processLogger();
            std::lock_guard<std::mutex> lock(holder.mutex);
            last = std::move(holder.logger);
            holder.released = true;
        }
    }
};

// What reports reach once the process-wide logger is gone: a logger without
// channels, never destroyed.
const std::shared_ptr<Logger> &standIn() {
    static const std::shared_ptr<Logger> *const logger = new std::shared_ptr<Logger>(std::make_shared<Logger>(""));
    return *logger;
}

} // namespace

LogContext::LogContext() = default;

LogContext::LogContext(LogLevel level, const char *file, const char *function, int line, const char *flag)
    : level(static_cast<int>(level)),
      line(line),
      file(baseName(file)),
      function(function ? afterLast(function, ':') : ""),
      threadName(toolkit::threadName()),
      moduleName(libraryFileName()),
      flag(flag ? flag : ""),
      timestamp(wallClock()) {}

const std::string &LogContext::text() {
    if (!contentReady_) {
        content_ = str();
        contentReady_ = true;
    }
    return content_;
}

Logger &Logger::instance() {
    return *sharedInstance();
}

std::shared_ptr<Logger> Logger::sharedInstance() {
    ProcessLogger &holder = processLogger();
    {
        std::lock_guard<std::mutex> lock(holder.mutex);
        if (holder.logger) {
            return holder.logger;
        }
        if (holder.released) {
            return standIn();
        }
        holder.logger = std::make_shared<Logger>(moduleFileName(true));
    }
    static Releaser releaser;
    std::lock_guard<std::mutex> lock(holder.mutex);
    return holder.logger ? holder.logger : standIn();
}

Logger::Logger(std::string loggerName)
    : lastRecord_(std::make_shared<LogContext>()), loggerName_(std::move(loggerName)) {}

Logger::~Logger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_.reset();
    }
    try {
        deliver(std::make_shared<LogContext>(LogLevel::Info, __FILE__, "~Logger", __LINE__));
    } catch (...) {
        // Out of memory while shutting down: nothing left to tell.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.clear();
}

void Logger::addChannel(const std::string &name, std::shared_ptr<LogOutput> channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_[name] = std::move(channel);
}

void Logger::removeChannel(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.erase(name);
}

void Logger::setWriter(std::shared_ptr<LogForwarder> writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = std::move(writer);
}

std::shared_ptr<LogForwarder> Logger::writer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_;
}

LogContextPtr Logger::lastRecord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRecord_;
}

void Logger::deliver(const LogContextPtr &record) {
    std::lock_guard<std::mutex> lock(mutex_);
    LogContext &last = *lastRecord_;
    if (record->line == last.line && record->file == last.file && record->text() == last.text()) {
        ++last.repeat;
        if (elapsedMilliseconds(record->timestamp, last.timestamp) <= kRepeatWindowMs) {
            return;
        }
        record->repeat = last.repeat;
        deliverNow(record);
        return;
    }
    if (last.repeat > 0) {
        // Keep the old record alive while it is replaced by itself.
        const LogContextPtr previous = lastRecord_;
        deliverNow(previous);
    }
    deliverNow(record);
}

void Logger::deliverNow(const LogContextPtr &record) {
    for (const auto &channel : channels_) {
        channel.second->write(*this, record);
    }
    lastRecord_ = record;
    lastRecord_->repeat = 0;
}

LogStatement::LogStatement(Logger &logger, LogLevel level, const char *file, const char *function, int line,
                           const char *flag)
    : keepAlive_(logger.weak_from_this().lock()),
      logger_(logger),
      record_(std::make_shared<LogContext>(level, file, function, line, flag)) {}

LogStatement::LogStatement(std::shared_ptr<Logger> logger, LogLevel level, const char *file, const char *function,
                           int line, const char *flag)
    : keepAlive_(std::move(logger)),
      logger_(*keepAlive_),
      record_(std::make_shared<LogContext>(level, file, function, line, flag)) {}

LogStatement::~LogStatement() {
    try {
        if (const std::shared_ptr<LogForwarder> writer = logger_.writer()) {
            writer->write(record_, logger_);
        } else {
            logger_.deliver(record_);
        }
    } catch (...) {
        // A report must never take its caller down; a failed delivery is lost.
    }
    record_.reset();
}

} // namespace toolkit
