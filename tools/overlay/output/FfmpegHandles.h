#pragma once

// The FFmpeg objects the tool's muxers and readers hold, each released by
// its deleter on every exit path, and the check of FFmpeg's return codes.

#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace overlay {
namespace ffmpeg {

/// Closes an input opened by avformat_open_input.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

/// Frees an output context, closing the file it writes (its pb) whenever
/// one is open.
struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (!context) return;
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

/// Frees an output context, closing its pb only where its format writes a
/// file of its own (not AVFMT_NOFILE: there the pb is not the muxer's).
struct FileOutputCloser {
    void operator()(AVFormatContext* context) const {
        if (!context) return;
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

/// Throws "<file>: <what>: <FFmpeg's text of the error>" where `result`, an
/// FFmpeg return code, is negative (an error).
inline void check(int result, const std::string& file, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(file + ": " + what + ": " + text);
    }
}

}  // namespace ffmpeg
}  // namespace overlay
