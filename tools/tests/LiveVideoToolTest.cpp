#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/input/VideoInput.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kLiveFrames = 20;
// Seven transport packets per datagram, as senders of MPEG-TS over UDP do.
constexpr std::size_t kDatagramSize = 7 * 188;

// A loopback UDP port free at the time of asking.
int freeUdpPort() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

// Whether some process has a UDP socket bound to port (from /proc/net/udp).
bool listening(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    std::ifstream table("/proc/net/udp");
    for (std::string line; std::getline(table, line);) {
        const auto local = line.find(':', line.find(':') + 1);
        if (local != std::string::npos && line.compare(local, 5, hex) == 0) return true;
    }
    return false;
}

// Sends bytes [from, to) of a transport stream to the loopback port in
// datagrams, pause apart.
void sendOverUdp(const std::string& bytes, int port, std::size_t from, std::size_t to,
                 std::chrono::milliseconds pause) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    for (std::size_t offset = from; offset < to; offset += kDatagramSize) {
        const std::size_t size = std::min(kDatagramSize, to - offset);
        ::sendto(socket, bytes.data() + offset, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        std::this_thread::sleep_for(pause);
    }
    ::close(socket);
}

void sendOverUdp(const std::string& bytes, int port) { sendOverUdp(bytes, port, 0, bytes.size(), 2ms); }

// The overlay tool started in the background on a UDP URL.
class LiveTool {
public:
    LiveTool(const std::string& url, const fs::path& out, const fs::path& folder,
             const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {QVAR_OVERLAY_TOOL, "--dataset", tooltest::samplePath("sample.geojson"),
                                              "--video", url, "--out", out.string(), "--no-progress"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        errors_ = folder / "tool.stderr";
        const std::string output = (folder / "tool.stdout").string();
        const std::string errors = errors_.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen(output.c_str(), "w", stdout);
            std::freopen(errors.c_str(), "w", stderr);
            std::vector<char*> argv;
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~LiveTool() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void interrupt() { ::kill(pid_, SIGINT); }

    // The exit status, or -1 when the tool did not end within limit.
    int wait(std::chrono::seconds limit) {
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors() const { return tooltest::readFile(errors_); }

private:
    pid_t pid_ = -1;
    fs::path errors_;
};

std::size_t framesIn(const std::string& path) {
    overlay::VideoInput input(path, nullptr);
    std::size_t count = 0;
    overlay::VideoFrame frame;
    while (input.next(frame)) ++count;
    return count;
}

std::string liveStream(const fs::path& folder) {
    tooltest::TestVideo video;
    video.frames = kLiveFrames;
    const fs::path path = folder / "stream.ts";
    tooltest::writeTestVideo(path.string(), video);
    return tooltest::readFile(path);
}

TEST(LiveVideoTool, EveryFrameOfALoopbackStreamComesOutAnnotated) {
    const auto folder = tooltest::scratchFolder();
    const std::string stream = liveStream(folder);
    const int port = freeUdpPort();
    const fs::path out = folder / "live.mp4";
    // The URL's timeout ends the run once the stream has stopped.
    LiveTool tool("udp://127.0.0.1:" + std::to_string(port) + "?timeout=5000000", out, folder);
    ASSERT_TRUE(tool.waitUntil([&] { return listening(port); }, 30s)) << "the tool never listened";
    // A live source sends at its own pace and does not wait for the tool, and
    // the tool drops frames when more than a few arrive while its output is
    // still being set up (engine, encoder), which on a loaded machine can take
    // seconds. So, as a camera that starts streaming slowly: until the output
    // is being written, one datagram at a time, each up to 2 s apart (the URL gives up after 5 s without data); then
    // the rest, 100 ms apart (the stream's 10 frames per second).
    const fs::path partial = folder / ".live.mp4.partial";
    std::size_t offset = 0;
    while (offset < stream.size() && !fs::exists(partial)) {
        const std::size_t next = std::min(offset + kDatagramSize, stream.size());
        sendOverUdp(stream, port, offset, next, 0ms);
        offset = next;
        tool.waitUntil([&] { return fs::exists(partial); }, 2s);
    }
    sendOverUdp(stream, port, offset, stream.size(), 100ms);
    ASSERT_EQ(tool.wait(60s), 0) << tool.errors();

    const std::string errors = tool.errors();
    EXPECT_NE(errors.find(std::to_string(kLiveFrames) + " drawn, 0 refused by the pose check, 0 without telemetry"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("KLV packets: " + std::to_string(kLiveFrames) + " read, 0 rejected"), std::string::npos)
        << errors;
    EXPECT_EQ(framesIn(out.string()), static_cast<std::size_t>(kLiveFrames));
}

// A recording replayed as a feed: paced at its own clock, every frame comes
// out annotated, and the output grows while the feed still runs.
TEST(LiveVideoTool, AFileReplayedAsALiveFeedComesOutFrameByFrame) {
    const auto folder = tooltest::scratchFolder();
    constexpr int kReplayFrames = 40;
    tooltest::TestVideo video;
    video.frames = kReplayFrames;
    const fs::path recording = folder / "recording.ts";
    tooltest::writeTestVideo(recording.string(), video);
    const fs::path out = folder / "live.ts";
    LiveTool tool(recording.string(), out, folder, {"--live"});
    const auto stagedBytes = [&] {
        std::uintmax_t bytes = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().rfind(".live.ts", 0) == 0) {
                bytes = std::max<std::uintmax_t>(bytes, fs::file_size(entry.path(), error));
            }
        }
        return bytes;
    };
    // Output of the first frames appears before the feed is over: the run
    // is still going on when it does.
    ASSERT_TRUE(tool.waitUntil([&] { return stagedBytes() > 0; }, 30s)) << tool.errors();
    EXPECT_FALSE(fs::exists(out)) << "the run was over before its output was seen growing";
    ASSERT_EQ(tool.wait(60s), 0) << tool.errors();

    const std::string errors = tool.errors();
    EXPECT_NE(errors.find("wrote " + std::to_string(kReplayFrames) + " frames"), std::string::npos) << errors;
    EXPECT_NE(errors.find("KLV packets: " + std::to_string(kReplayFrames) + " read, 0 rejected"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("dropped"), std::string::npos) << errors;
    EXPECT_EQ(framesIn(out.string()), static_cast<std::size_t>(kReplayFrames));
}

TEST(LiveVideoTool, InterruptEndsTheRunWithTheOutputFinished) {
    const auto folder = tooltest::scratchFolder();
    const std::string stream = liveStream(folder);
    const int port = freeUdpPort();
    const fs::path out = folder / "live.ts";
    LiveTool tool("udp://127.0.0.1:" + std::to_string(port), out, folder);
    ASSERT_TRUE(tool.waitUntil([&] { return listening(port); }, 30s)) << "the tool never listened";
    sendOverUdp(stream, port);
    // The output grows under a hidden name of the run's own while the run
    // goes on: the frames reach the file as they are written.
    const auto stagedBytes = [&folder] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind(".live.ts.qvar_overlay-", 0) == 0) {
                std::error_code error;
                bytes = std::max<std::uintmax_t>(bytes, fs::file_size(entry.path(), error));
            }
        }
        return bytes;
    };
    ASSERT_TRUE(tool.waitUntil([&] { return stagedBytes() > 0; }, 30s)) << tool.errors();
    tool.interrupt();
    ASSERT_EQ(tool.wait(60s), 0) << tool.errors();

    EXPECT_NE(tool.errors().find("live stream ended by interrupt"), std::string::npos) << tool.errors();
    const std::vector<std::string> names = tooltest::filesIn(folder);
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const std::string& name) { return name.rfind(".live.ts", 0) == 0; }))
        << "the staged file stayed";
    const std::size_t frames = framesIn(out.string());
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, static_cast<std::size_t>(kLiveFrames));
}

TEST(LiveVideoTool, AStreamSentInOneBurstFromItsStartLosesNoFrame) {
    const auto folder = tooltest::scratchFolder();
    constexpr int kBurstFrames = 120;
    tooltest::TestVideo video;
    video.frames = kBurstFrames;
    video.size = {320, 240};
    const fs::path path = folder / "stream.ts";
    tooltest::writeTestVideo(path.string(), video);
    const std::string stream = tooltest::readFile(path);
    fs::remove(path);
    const int port = freeUdpPort();
    const fs::path out = folder / "live.mp4";
    // A receive buffer that holds the whole stream; the tool has to keep
    // every frame while it probes the stream and loads the engine.
    LiveTool tool("udp://127.0.0.1:" + std::to_string(port) + "?timeout=3000000&buffer_size=8388608", out, folder);
    ASSERT_TRUE(tool.waitUntil([&] { return listening(port); }, 30s)) << "the tool never listened";
    sendOverUdp(stream, port, 0, stream.size(), 0ms);
    ASSERT_EQ(tool.wait(60s), 0) << tool.errors();
    const std::string errors = tool.errors();
    EXPECT_NE(errors.find("wrote " + std::to_string(kBurstFrames) + " frames"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("dropped"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("lost upstream"), std::string::npos) << errors;
    EXPECT_EQ(framesIn(out.string()), static_cast<std::size_t>(kBurstFrames));
}

TEST(LiveVideoTool, InterruptWhileTheStreamOpensExitsWithNothingWritten) {
    const auto folder = tooltest::scratchFolder();
    const int port = freeUdpPort();
    const fs::path out = folder / "live.ts";
    // Nothing is ever sent: the tool waits in the stream's opening.
    LiveTool tool("udp://127.0.0.1:" + std::to_string(port), out, folder);
    ASSERT_TRUE(tool.waitUntil([&] { return listening(port); }, 30s)) << "the tool never listened";
    tool.interrupt();
    EXPECT_EQ(tool.wait(30s), 130) << tool.errors();
    EXPECT_NE(tool.errors().find("interrupted; nothing was written"), std::string::npos) << tool.errors();
    EXPECT_EQ(tooltest::filesIn(folder), (std::vector<std::string>{"tool.stderr", "tool.stdout"}));
}

// A link that loses or reorders datagrams: each run sends the stream once,
// the first datagrams (until the output is being written) as they are, the
// rest through the fault.
enum class LinkFault { kLoss, kReordering };

class LossyLink : public testing::TestWithParam<std::tuple<LinkFault, unsigned>> {};

constexpr int kLossyLinkFrames = 60;
constexpr double kFaultRate = 0.05;

TEST_P(LossyLink, FinishesAPlayableVideoAndCountsTheFramesLostUpstream) {
    const LinkFault fault = std::get<0>(GetParam());
    const unsigned seed = std::get<1>(GetParam());
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = kLossyLinkFrames;
    // Several datagrams a frame.
    video.size = {160, 120};
    video.noisy = true;
    const fs::path path = folder / "stream.ts";
    tooltest::writeTestVideo(path.string(), video);
    const std::string stream = tooltest::readFile(path);
    fs::remove(path);
    std::vector<std::string> datagrams;
    for (std::size_t offset = 0; offset < stream.size(); offset += kDatagramSize) {
        datagrams.push_back(stream.substr(offset, kDatagramSize));
    }

    for (const char* name : {"live.ts", "live.mp4"}) {
        const int port = freeUdpPort();
        const fs::path out = folder / name;
        // A receive buffer that holds the whole stream: what is lost, the link
        // lost. The sender never pauses for more than a few milliseconds, so
        // 1.5 s without a datagram is the stream's end.
        LiveTool tool("udp://127.0.0.1:" + std::to_string(port) + "?timeout=1500000&buffer_size=8388608", out,
                      folder);
        ASSERT_TRUE(tool.waitUntil([&] { return listening(port); }, 30s)) << "the tool never listened";
        const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const auto send = [&](const std::string& datagram) {
            ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address);
        };
        std::size_t next = 0;
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        std::size_t faults = 0;
        for (; next < datagrams.size(); ++next) {
            if (chance(random) < kFaultRate) {
                ++faults;
                if (fault == LinkFault::kLoss) continue;
                if (next + 1 < datagrams.size()) {
                    send(datagrams[next + 1]);
                    send(datagrams[next]);
                    ++next;
                    std::this_thread::sleep_for(4ms);
                    continue;
                }
            }
            send(datagrams[next]);
            std::this_thread::sleep_for(2ms);
        }
        ::close(socket);
        ASSERT_EQ(tool.wait(60s), 0) << name << "\n" << tool.errors();
        const std::string errors = tool.errors();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(errors, match, std::regex("wrote ([0-9]+) frames?"))) << errors;
        const std::size_t written = std::stoul(match[1]);
        EXPECT_EQ(framesIn(out.string()), written) << name << "\n" << errors;
        std::size_t reported = 0;
        if (std::regex_search(errors, match, std::regex("([0-9]+) frames? lost upstream"))) {
            reported = std::stoul(match[1]);
        }
        EXPECT_EQ(errors.find("dropped"), std::string::npos) << errors;
        std::size_t truth = 0;
        if (std::string(name) == "live.ts") {
            // The truth: the frames missing between the first and the last
            // that came out, by the frame numbers their telemetry tells.
            overlay::VideoInput input(out.string(), nullptr);
            std::vector<int> numbers;
            overlay::VideoFrame frame;
            while (input.next(frame)) {
                if (frame.telemetry) {
                    numbers.push_back(static_cast<int>(
                        std::lround(*frame.telemetry->set.platformHeading / tooltest::kHeadingStep)));
                }
            }
            ASSERT_GE(numbers.size(), 2u) << errors;
            const int span = numbers.back() - numbers.front() + 1;
            truth = span > static_cast<int>(written) ? static_cast<std::size_t>(span) - written : 0;
            // Within 10 % of the truth, or a frame when there are few.
            const double tolerance = std::max(1.0, 0.1 * static_cast<double>(truth));
            EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(truth), tolerance) << errors;
        }
        std::printf("%s, seed %u, %s: %zu datagrams of %zu faulty; %zu frames missing, %zu reported lost upstream\n",
                    fault == LinkFault::kLoss ? "loss" : "reordering", seed, name, faults, datagrams.size(),
                    truth, reported);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LossyLink,
                         testing::Combine(testing::Values(LinkFault::kLoss, LinkFault::kReordering),
                                          testing::Range(1u, 7u)),
                         [](const testing::TestParamInfo<std::tuple<LinkFault, unsigned>>& info) {
                             return std::string(std::get<0>(info.param) == LinkFault::kLoss ? "Loss" : "Reordering") +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace

namespace {

// Byte offset of each video PES start (a transport packet that starts a
// unit whose payload begins with a video stream id) in a transport stream.
std::vector<std::size_t> videoUnitStarts(const std::string& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t offset = 0; offset + 188 <= stream.size(); offset += 188) {
        const auto* packet = reinterpret_cast<const unsigned char*>(stream.data() + offset);
        const bool unitStart = (packet[1] & 0x40) != 0;
        const int control = (packet[3] >> 4) & 3;
        std::size_t payload = 4;
        if (control & 2) payload += 1 + packet[4];
        if (!unitStart || !(control & 1) || payload + 4 > 188) continue;
        if (packet[payload] == 0 && packet[payload + 1] == 0 && packet[payload + 2] == 1 &&
            (packet[payload + 3] & 0xF0) == 0xE0) {
            starts.push_back(offset);
        }
    }
    return starts;
}

// The presentation time stamp (90 kHz) of the video PES starting in the
// transport packet at offset.
std::int64_t unitPresentationTime(const std::string& stream, std::size_t offset) {
    const auto* packet = reinterpret_cast<const unsigned char*>(stream.data() + offset);
    std::size_t payload = 4;
    if ((packet[3] >> 4) & 2) payload += 1 + packet[4];
    const unsigned char* time = packet + payload + 9;
    return (static_cast<std::int64_t>((time[0] >> 1) & 7) << 30) | (static_cast<std::int64_t>(time[1]) << 22) |
           (static_cast<std::int64_t>(time[2] >> 1) << 15) | (static_cast<std::int64_t>(time[3]) << 7) |
           (time[4] >> 1);
}

// A checksum of every byte of a picture (FNV-1a).
std::uint64_t pictureChecksum(const cv::Mat& image) {
    std::uint64_t hash = 14695981039346656037ull;
    for (int row = 0; row < image.rows; ++row) {
        const unsigned char* bytes = image.ptr<unsigned char>(row);
        for (std::size_t i = 0; i < image.cols * image.elemSize(); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash;
}

// Sends the stream to a live input over UDP in two parts: up to firstPart at
// once, the rest only once the first picture is out (2 s at most; the URL
// waits 4 s for data). onOpen gets the opened input, onFrame every frame.
// Returns whether the first picture came out before the rest was sent.
bool readWithTheRestHeldBack(const std::string& stream, std::size_t firstPart,
                             const std::function<void(overlay::VideoInput&)>& onOpen,
                             const std::function<void(const overlay::VideoFrame&)>& onFrame) {
    const int port = freeUdpPort();
    std::atomic<bool> firstOut{false};
    std::atomic<bool> heldBack{true};
    std::thread sender([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!listening(port) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        sendOverUdp(stream, port, 0, firstPart, 1ms);
        const auto limit = std::chrono::steady_clock::now() + 2s;
        while (!firstOut && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
        heldBack = firstOut.load();
        sendOverUdp(stream, port, firstPart, stream.size(), 1ms);
    });
    try {
        overlay::VideoInput input("udp://127.0.0.1:" + std::to_string(port) + "?timeout=4000000", nullptr);
        onOpen(input);
        overlay::VideoFrame frame;
        while (input.next(frame)) {
            firstOut = true;
            onFrame(frame);
        }
    } catch (...) {
        firstOut = true;
        sender.join();
        throw;
    }
    sender.join();
    return heldBack;
}

}  // namespace

// A stream with reordered pictures whose first picture is an IDR picture
// (which nothing is shown before): that picture comes out as soon as its
// packet and the one after it (for the frame rate) are in, without waiting
// for the later pictures the decoder reorders; every picture still comes out
// once, in order, the same as read from the file.
TEST(LiveVideoInput, TheFirstPictureOfAReorderedStreamComesOutWithoutWaitingForTheReorderedOnes) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 12;
    video.reordered = true;
    const fs::path path = folder / "stream.ts";
    tooltest::writeTestVideo(path.string(), video);
    const std::string stream = tooltest::readFile(path);
    const std::vector<std::size_t> starts = videoUnitStarts(stream);
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(video.frames));
    std::vector<std::int64_t> decodingOrder;
    for (std::size_t start : starts) decodingOrder.push_back(unitPresentationTime(stream, start));
    ASSERT_FALSE(std::is_sorted(decodingOrder.begin(), decodingOrder.end())) << "the stream reorders no picture";
    ASSERT_EQ(*std::min_element(decodingOrder.begin(), decodingOrder.end()), decodingOrder.front());

    std::vector<std::pair<double, std::uint64_t>> fromFile;  // time, picture checksum
    {
        overlay::VideoInput file(path.string(), nullptr);
        overlay::VideoFrame frame;
        while (file.next(frame)) fromFile.emplace_back(frame.time.value_or(-1.0), pictureChecksum(frame.image));
    }
    ASSERT_EQ(fromFile.size(), static_cast<std::size_t>(video.frames));
    // Up to and with the first transport packet of the third picture: the
    // first two pictures' packets are complete.
    const std::size_t firstPart = starts[2] + 188;

    std::vector<std::pair<double, std::uint64_t>> live;
    const bool heldBack = readWithTheRestHeldBack(
        stream, firstPart, [](overlay::VideoInput&) {},
        [&](const overlay::VideoFrame& frame) {
            live.emplace_back(frame.time.value_or(-1.0), pictureChecksum(frame.image));
        });
    EXPECT_TRUE(heldBack) << "the first picture waited for later pictures (reordered after it, or read for the frame rate)";
    ASSERT_EQ(live.size(), fromFile.size());
    // The live stream's times may start elsewhere; their steps and the
    // pictures are the file's.
    for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_NEAR(live[i].first - live.front().first, fromFile[i].first - fromFile.front().first, 1e-6) << i;
        EXPECT_EQ(live[i].second, fromFile[i].second) << i;
    }
}

// A slow feed's picture is handed out as soon as its own packet is complete
// (the next picture's first transport packet ends it), without probing the
// stream first and without waiting for the next picture's data; its size and
// frame rate come from the stream itself.
TEST(LiveVideoInput, APictureComesOutWithoutWaitingForTheNextPicture) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 6;
    const fs::path path = folder / "stream.ts";
    tooltest::writeTestVideo(path.string(), video);
    const std::string stream = tooltest::readFile(path);
    const std::vector<std::size_t> starts = videoUnitStarts(stream);
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(video.frames));
    // Up to and with the first transport packet of the second picture.
    const std::size_t firstPart = starts[1] + 188;

    std::size_t frames = 0;
    std::optional<double> firstTime;
    const bool heldBack = readWithTheRestHeldBack(
        stream, firstPart,
        [&](overlay::VideoInput& input) {
            EXPECT_EQ(input.size(), video.size);
            EXPECT_EQ(input.frameRate(), std::make_pair(static_cast<int>(tooltest::kTestFrameRate), 1));
        },
        [&](const overlay::VideoFrame& frame) {
            if (frames++ != 0) return;
            firstTime = frame.time;
            EXPECT_EQ(frame.image.size(), video.size);
            ASSERT_TRUE(frame.telemetry.has_value());
            EXPECT_EQ(frame.telemetry->set.platformHeading, 0.0);
        });
    EXPECT_TRUE(heldBack) << "the first picture came out only after the next picture's data";
    EXPECT_TRUE(firstTime.has_value());
    EXPECT_EQ(frames, static_cast<std::size_t>(video.frames));
}

// A live output encodes on a thread of its own: its pictures still come out
// in order, each after its own KLV packet, and the file is complete once
// finished.
TEST(LiveVideoOutput, PicturesAndTheirPacketsStayPairedAndInOrder) {
    const auto folder = tooltest::scratchFolder();
    const fs::path path = folder / "live.ts";
    constexpr int kFrames = 24;
    const cv::Size size{64, 48};
    {
        overlay::VideoOutput out(path.string(), size, {static_cast<int>(tooltest::kTestFrameRate), 1},
                                 overlay::KlvMode::kSynchronous, 1, /*lowLatency=*/true, /*flushEachFrame=*/true);
        for (int i = 0; i < kFrames; ++i) {
            const double time = i / tooltest::kTestFrameRate;
            const std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkSet(tooltest::testSet(i));
            out.writeKlv(packet.data(), packet.size(), time);
            out.writeFrame(tooltest::testPicture(size, i), time);
        }
        out.finish();
    }
    overlay::VideoInput input(path.string(), nullptr);
    std::vector<int> headings;
    std::vector<double> times;
    overlay::VideoFrame frame;
    while (input.next(frame)) {
        ASSERT_TRUE(frame.telemetry.has_value());
        ASSERT_TRUE(frame.time.has_value());
        headings.push_back(static_cast<int>(std::lround(*frame.telemetry->set.platformHeading / tooltest::kHeadingStep)));
        times.push_back(*frame.time);
    }
    std::vector<int> expected;
    for (int i = 0; i < kFrames; ++i) expected.push_back(i);
    EXPECT_EQ(headings, expected);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kFrames));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}
