/*
 * Counts FFmpeg's log messages and keeps the first and the latest as text a summary can print.
 * Once install() has registered takeMessage, FFmpeg calls it on whatever thread logs; it gathers
 * partial calls in pendingLine and, at the line end, updates the count and both texts under
 * logMutex. The accessors take the same mutex and return copies.
 */
#include "overlay/input/LibraryLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace overlay {
namespace {

std::mutex logMutex;  // guards messageCount, firstMessage, lastMessage, pendingLine
std::size_t messageCount = 0;
std::string firstMessage;
std::string lastMessage;
// FFmpeg may hand out a line in several calls; the part before its line end.
std::string pendingLine;

std::string cleaned(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
}

void takeMessage(void* context, int level, const char* format, va_list arguments) {
    // FFmpeg hands a custom callback messages of every level, so the filtering its default
    // callback does has to be repeated here. A larger number is less severe.
    if (level > av_log_get_level()) return;
    char text[1024];
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(logMutex);
    // The part that starts a line says which component speaks ("h264: ...").
    if (pendingLine.empty() && context) {
        // FFmpeg's logging contexts begin with a pointer to their AVClass, hence the cast.
        const AVClass* component = *static_cast<AVClass**>(context);
        if (component && component->item_name) pendingLine = std::string(component->item_name(context)) + ": ";
    }
    pendingLine += text;
    const bool ended = !pendingLine.empty() && pendingLine.back() == '\n';
    // Without a line end the text waits for the next call, but 1024 characters or more are taken
    // as they stand, so that pendingLine cannot grow without bound.
    if (!ended && pendingLine.size() < sizeof text) return;
    const std::string line = cleaned(pendingLine);
    pendingLine.clear();
    if (line.empty()) return;
    ++messageCount;
    if (firstMessage.empty()) firstMessage = line;
    lastMessage = line;
}

}  // namespace

void LibraryLog::install() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&takeMessage); });
}

std::size_t LibraryLog::count() {
    std::lock_guard<std::mutex> lock(logMutex);
    return messageCount;
}

std::string LibraryLog::first() {
    std::lock_guard<std::mutex> lock(logMutex);
    return firstMessage;
}

std::string LibraryLog::last() {
    std::lock_guard<std::mutex> lock(logMutex);
    return lastMessage;
}

}  // namespace overlay

