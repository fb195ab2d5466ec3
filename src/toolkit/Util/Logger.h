#pragma once

// The toolkit's logger. Each report becomes one LogContext record (level,
// source position, thread, module, text, wall-clock time). The logger drops
// bursts of identical records and hands the rest to its output channels. The
// library registers no channel and no writer, so by default nothing is printed;
// tests and hosts may attach channels to look at the records.
//
// Usage, one statement per report:
//     TOOLKIT_WARN << "Create socket failed: " << text;
//     TOOLKIT_LOG_FROM(toolkit::LogLevel::Error, "toolkit::EventPoller::flushDelayTask")
//         << "Exception occurred when do delay task: " << e.what();
// The record is delivered when the statement ends.

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "toolkit/Util/Clock.h"

namespace toolkit {

enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

/// Two records closer than this (milliseconds) with the same file, line and
/// text count as one report repeated; see Logger::deliver.
constexpr int64_t kRepeatWindowMs = 500;

/// One report. The text is appended through the stream's insertion operator and
/// frozen by the first call of text().
class LogContext : public std::ostringstream {
public:
    /// An empty record: level 0, line 0, every string empty, timestamp 0.
    LogContext();

    /// A record of the calling thread, stamped with the wall clock now.
    /// `file` is cut to its base name (after the last '/', or failing that the
    /// last '\\'); `function` to the part after its last ':'.
    LogContext(LogLevel level, const char *file, const char *function, int line, const char *flag = "");

    LogContext(const LogContext &) = delete;
    LogContext &operator=(const LogContext &) = delete;

    /// The record's text: the stream's text at the first call, the same string
    /// at every later call (text appended afterwards is not seen).
    const std::string &text();

    int level = 0;     ///< a LogLevel
    int line = 0;      ///< source line of the report
    int repeat = 0;    ///< identical reports dropped since the last delivered one
    std::string file;  ///< base name of the reporting source file
    std::string function;
    std::string threadName; ///< threadName() of the reporting thread
    std::string moduleName; ///< the library's own file name
    std::string flag;       ///< empty in every record of the library
    WallTime timestamp;     ///< when the record was created

private:
    bool contentReady_ = false;
    std::string content_;
};

using LogContextPtr = std::shared_ptr<LogContext>;

class Logger;

/// An output channel. write() is called with the logger's delivery lock held:
/// it must not report through the same logger.
class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void write(const Logger &logger, const LogContextPtr &record) = 0;
};

/// Takes over records at the end of their statements instead of the logger's
/// own delivery (for example to deliver them from another thread later).
class LogForwarder {
public:
    virtual ~LogForwarder() = default;
    virtual void write(const LogContextPtr &record, Logger &logger) = 0;
};

/// Suppresses repeats and hands records to the channels in name order. Every
/// operation may be called from any thread; deliveries are serialised.
class Logger : public std::enable_shared_from_this<Logger> {
public:
    /// The process-wide logger, created at the first call and named after the
    /// host process's executable file name. After the process-wide logger has
    /// been released at exit, a silent stand-in without channels is returned.
    static Logger &instance();

    /// The process-wide logger as a shared reference; holders (the event
    /// pollers, each statement while it lasts) keep it alive.
    static std::shared_ptr<Logger> sharedInstance();

    explicit Logger(std::string loggerName);

    /// Releases the writer, delivers one empty Info record (which flushes a
    /// pending repeat count to the channels), then clears the channels.
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    const std::string &loggerName() const { return loggerName_; }

    /// Adds (or replaces) the channel called `name`.
    void addChannel(const std::string &name, std::shared_ptr<LogOutput> channel);
    void removeChannel(const std::string &name);

    /// Installs (or, with null, removes) the writer that receives records at
    /// the end of their statements.
    void setWriter(std::shared_ptr<LogForwarder> writer);
    std::shared_ptr<LogForwarder> writer() const;

    /// Repeat suppression, then delivery to the channels:
    ///  - a record with the same line, file and text as the last delivered one
    ///    counts one more repeat on that one and is dropped if it comes at most
    ///    kRepeatWindowMs after it; later, it is delivered carrying the count;
    ///  - any other record first re-delivers the last one if repeats of it were
    ///    dropped (so the count reaches the channels), then is delivered.
    void deliver(const LogContextPtr &record);

    /// The last delivered record (for inspection; its repeat field counts the
    /// drops since).
    LogContextPtr lastRecord() const;

private:
    void deliverNow(const LogContextPtr &record); // with mutex_ held

    mutable std::mutex mutex_; ///< guards lastRecord_, writer_ and channels_
    LogContextPtr lastRecord_;
    std::string loggerName_;
    std::shared_ptr<LogForwarder> writer_;
    std::map<std::string, std::shared_ptr<LogOutput>> channels_;
};

/// The object behind one log statement: builds the record, collects the text
/// pieces and hands the record over when it is destroyed (to the logger's
/// writer if it has one, else to Logger::deliver).
class LogStatement {
public:
    LogStatement(Logger &logger, LogLevel level, const char *file, const char *function, int line,
                 const char *flag = "");
    /// The same, keeping `logger` alive until the record is handed over.
    LogStatement(std::shared_ptr<Logger> logger, LogLevel level, const char *file, const char *function,
                 int line, const char *flag = "");
    ~LogStatement();

    LogStatement(const LogStatement &) = delete;
    LogStatement &operator=(const LogStatement &) = delete;

    template <typename T>
    LogStatement &operator<<(const T &value) {
        *record_ << value;
        return *this;
    }
    LogStatement &operator<<(std::ostream &(*manipulator)(std::ostream &)) {
        *record_ << manipulator;
        return *this;
    }

private:
    std::shared_ptr<Logger> keepAlive_;
    Logger &logger_;
    LogContextPtr record_;
};

} // namespace toolkit

/// A statement reporting to the process-wide logger at `level` (a
/// toolkit::LogLevel) from the current source position.
#define TOOLKIT_LOG(level) \
    ::toolkit::LogStatement(::toolkit::Logger::sharedInstance(), (level), __FILE__, __func__, __LINE__)

/// The same with an explicit function name (its part after the last ':' is
/// recorded), for reports made inside lambdas on behalf of a named operation.
#define TOOLKIT_LOG_FROM(level, function) \
    ::toolkit::LogStatement(::toolkit::Logger::sharedInstance(), (level), __FILE__, (function), __LINE__)

#define TOOLKIT_TRACE TOOLKIT_LOG(::toolkit::LogLevel::Trace)
#define TOOLKIT_DEBUG TOOLKIT_LOG(::toolkit::LogLevel::Debug)
#define TOOLKIT_INFO TOOLKIT_LOG(::toolkit::LogLevel::Info)
#define TOOLKIT_WARN TOOLKIT_LOG(::toolkit::LogLevel::Warn)
#define TOOLKIT_ERROR TOOLKIT_LOG(::toolkit::LogLevel::Error)
