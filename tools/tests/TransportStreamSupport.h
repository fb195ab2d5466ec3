#pragma once

// Transport streams taken apart and put together again for the tests of
// damaged and remuxed input: packets by PID, FFmpeg's own remux, and the
// mutations of the hostile corpus.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tooltest {

constexpr std::size_t kTsPacket = 188;

inline int pidOf(const std::string& bytes, std::size_t offset) {
    return ((static_cast<unsigned char>(bytes[offset + 1]) & 0x1F) << 8) | static_cast<unsigned char>(bytes[offset + 2]);
}

// Where a packet's payload starts (past the header and adaptation field);
// kTsPacket when it has none.
inline std::size_t payloadStart(const std::string& bytes, std::size_t offset) {
    const unsigned control = (static_cast<unsigned char>(bytes[offset + 3]) >> 4) & 0x3;
    std::size_t start = 4;
    if (control == 2) return kTsPacket;
    if (control == 3) start += 1 + static_cast<unsigned char>(bytes[offset + 4]);
    return start < kTsPacket ? start : kTsPacket;
}

inline bool startsUnit(const std::string& bytes, std::size_t offset) {
    return (static_cast<unsigned char>(bytes[offset + 1]) & 0x40) != 0;
}

/// The PIDs of a stream's video and KLV (by the PES stream ids that start
/// their units: 0xE0.. video, 0xBD and 0xFC metadata).
struct StreamPids {
    int video = -1;
    std::vector<int> klv;
};

inline StreamPids streamPids(const std::string& bytes) {
    StreamPids pids;
    for (std::size_t offset = 0; offset + kTsPacket <= bytes.size(); offset += kTsPacket) {
        if (!startsUnit(bytes, offset)) continue;
        const std::size_t start = offset + payloadStart(bytes, offset);
        if (start + 4 > offset + kTsPacket) continue;
        if (bytes[start] != 0 || bytes[start + 1] != 0 || bytes[start + 2] != 1) continue;
        const unsigned id = static_cast<unsigned char>(bytes[start + 3]);
        const int pid = pidOf(bytes, offset);
        if (id >= 0xE0 && id <= 0xEF) {
            pids.video = pid;
        } else if (id == 0xBD || id == 0xFC) {
            bool known = false;
            for (int k : pids.klv) known = known || k == pid;
            if (!known) pids.klv.push_back(pid);
        }
    }
    return pids;
}

/// bytes without the packets of pid.
inline std::string withoutPid(const std::string& bytes, int pid) {
    std::string out;
    for (std::size_t offset = 0; offset + kTsPacket <= bytes.size(); offset += kTsPacket) {
        if (pidOf(bytes, offset) != pid) out.append(bytes, offset, kTsPacket);
    }
    return out;
}

/// The packets of the pids moved ahead of every other packet but the tables
/// (PID 0 and the first ones before any media): as a remux may write
/// untimed metadata.
inline std::string movedAhead(const std::string& bytes, const std::vector<int>& pids) {
    std::string tables;
    std::string moved;
    std::string rest;
    bool mediaSeen = false;
    for (std::size_t offset = 0; offset + kTsPacket <= bytes.size(); offset += kTsPacket) {
        const int pid = pidOf(bytes, offset);
        bool listed = false;
        for (int p : pids) listed = listed || p == pid;
        if (listed) {
            moved.append(bytes, offset, kTsPacket);
        } else if (!mediaSeen && pid < 0x100) {
            tables.append(bytes, offset, kTsPacket);
        } else {
            mediaSeen = true;
            rest.append(bytes, offset, kTsPacket);
        }
    }
    return tables + moved + rest;
}

/// Copies every stream of `in` into a new transport stream `out` as FFmpeg's
/// own remux does (ffmpeg -i in -map 0 -c copy -f mpegts out), through
/// FFmpeg's interleaving muxer. Throws std::runtime_error when FFmpeg fails.
inline void remux(const std::string& in, const std::string& out) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, in.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + in);
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        throw std::runtime_error("no streams in " + in);
    }
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, "mpegts", out.c_str());
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar);
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
    }
    bool ok = avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    while (ok && av_read_frame(input, packet) >= 0) {
        AVStream* from = input->streams[packet->stream_index];
        AVStream* to = output->streams[packet->stream_index];
        av_packet_rescale_ts(packet, from->time_base, to->time_base);
        packet->pos = -1;
        ok = av_interleaved_write_frame(output, packet) >= 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    ok = ok && av_write_trailer(output) >= 0;
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    if (!ok) throw std::runtime_error("FFmpeg could not remux " + in);
}

/// The mutations of the hostile corpus.
enum class Mutation { kBitFlips, kCut, kDuplicatedPackets, kReorderedPackets, kKlvRemoved, kVideoRemoved };

inline const char* mutationName(Mutation mutation) {
    switch (mutation) {
        case Mutation::kBitFlips: return "bit flips";
        case Mutation::kCut: return "cut";
        case Mutation::kDuplicatedPackets: return "duplicated packets";
        case Mutation::kReorderedPackets: return "reordered packets";
        case Mutation::kKlvRemoved: return "KLV removed";
        case Mutation::kVideoRemoved: return "video removed";
    }
    return "?";
}

/// bytes mutated, the same for the same seed. Cuts fall on packet
/// boundaries (a cut inside a packet is a truncated file, an error).
inline std::string mutated(const std::string& bytes, Mutation mutation, unsigned seed) {
    std::mt19937 random(seed);
    const std::size_t packets = bytes.size() / kTsPacket;
    std::string out = bytes;
    const auto anyPacket = [&] { return std::uniform_int_distribution<std::size_t>(0, packets - 1)(random); };
    switch (mutation) {
        case Mutation::kBitFlips: {
            const int flips = 1 + static_cast<int>(seed % 8);
            for (int i = 0; i < flips; ++i) {
                const std::size_t at = std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(random);
                out[at] = static_cast<char>(out[at] ^ (1u << (random() % 8)));
            }
            break;
        }
        case Mutation::kCut: {
            const std::size_t keep = 1 + anyPacket();
            const bool head = (seed % 2) == 0;
            out = head ? bytes.substr(0, keep * kTsPacket) : bytes.substr((packets - keep) * kTsPacket);
            break;
        }
        case Mutation::kDuplicatedPackets: {
            out.clear();
            for (std::size_t p = 0; p < packets; ++p) {
                out.append(bytes, p * kTsPacket, kTsPacket);
                if (random() % 10 == 0) out.append(bytes, p * kTsPacket, kTsPacket);
            }
            break;
        }
        case Mutation::kReorderedPackets: {
            for (int i = 0; i < 8; ++i) {
                const std::size_t p = anyPacket();
                const std::size_t q = std::min(packets - 1, p + 1 + random() % 4);
                std::swap_ranges(out.begin() + static_cast<std::ptrdiff_t>(p * kTsPacket),
                                 out.begin() + static_cast<std::ptrdiff_t>((p + 1) * kTsPacket),
                                 out.begin() + static_cast<std::ptrdiff_t>(q * kTsPacket));
            }
            break;
        }
        case Mutation::kKlvRemoved: {
            for (int pid : streamPids(bytes).klv) out = withoutPid(out, pid);
            break;
        }
        case Mutation::kVideoRemoved:
            out = withoutPid(bytes, streamPids(bytes).video);
            break;
    }
    return out;
}

}  // namespace tooltest
