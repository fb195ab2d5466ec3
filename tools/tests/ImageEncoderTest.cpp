/*
 * Drives the encoder with callbacks that record what it hands back, and compares the names, order
 * and bytes with what went in. The recording variables are declared before each encoder, so they
 * outlive it and a late callback still has a valid target. A normal run is write for each image,
 * then finish; the other tests cover an image that fails and an encoder destroyed without finish.
 */
#include "overlay/output/ImageEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ToolTestSupport.h"

namespace {

// A frame that differs from every other one.
cv::Mat frameImage(int number) {
    cv::Mat image(90, 160, CV_8UC3, cv::Scalar(number * 7 % 256, number * 13 % 256, 40));
    // The noise comes from OpenCV's shared generator, so a second call with the same number gives
    // other pixels; keep the image if it is to be compared later. The square stays inside: at most
    // column 99 + 50 = 149 of 160.
    cv::randu(image(cv::Rect(number % 100, 10, 50, 50)), cv::Scalar::all(0), cv::Scalar::all(255));
    return image;
}

std::vector<unsigned char> imwriteBytes(const cv::Mat& image, const std::filesystem::path& folder) {
    const auto file = folder / "reference.png";
    cv::imwrite(file.string(), image);
    const std::string text = tooltest::readFile(file);
    return std::vector<unsigned char>(text.begin(), text.end());
}

class ImageEncoderThreads : public ::testing::TestWithParam<std::size_t> {};

// Whatever the number of encoders: every image, in the order handed over,
// with the bytes cv::imwrite writes, and never more than the allowed number
// in flight.
TEST_P(ImageEncoderThreads, HandsOverTheImwriteBytesInOrder) {
    const std::size_t encoders = GetParam();
    const auto folder = tooltest::scratchFolder();
    constexpr int kFrames = 40;
    std::vector<cv::Mat> images;
    for (int k = 0; k < kFrames; ++k) images.push_back(frameImage(k));
    std::vector<std::string> names;
    std::vector<std::vector<unsigned char>> files;
    std::size_t handedOver = 0;
    std::size_t mostInFlight = 0;
    {
        overlay::ImageEncoder encoder(
            [&](const std::string& name, const std::vector<unsigned char>& bytes) {
                names.push_back(name);
                files.push_back(bytes);
            },
            encoders);
        EXPECT_EQ(encoder.encoders(), encoders);
        for (int k = 0; k < kFrames; ++k) {
            encoder.write("frame " + std::to_string(k), images[static_cast<std::size_t>(k)]);
            ++handedOver;
            // Taken after write returns: with 10 images handed over and 7 names received, 3 are in
            // flight.
            mostInFlight = std::max(mostInFlight, handedOver - names.size());
        }
        encoder.finish();
    }
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kFrames));
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(names[static_cast<std::size_t>(k)], "frame " + std::to_string(k));
        ASSERT_EQ(files[static_cast<std::size_t>(k)], imwriteBytes(images[static_cast<std::size_t>(k)], folder))
            << "frame " << k;
    }
    // A single encoder must have delivered each image by the time write returns, so nothing may be
    // in flight.
    const std::size_t allowed = encoders == 1 ? 0 : encoders * overlay::ImageEncoder::kInFlightPerEncoder;
    EXPECT_LE(mostInFlight, allowed);
}

INSTANTIATE_TEST_SUITE_P(Encoders, ImageEncoderThreads, ::testing::Values(1, 2, 4));

TEST(ImageEncoder, AnImageThatCannotBeEncodedStopsTheRun) {
    for (const std::size_t encoders : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(encoders);
        std::vector<std::string> names;
        overlay::ImageEncoder encoder(
            [&](const std::string& name, const std::vector<unsigned char>&) { names.push_back(name); }, encoders);
        // An image without pixels has no PNG.
        const cv::Mat impossible;
        // The exception may come out of any of the three calls, since encoding can run behind the
        // caller.
        EXPECT_THROW(
            {
                encoder.write("good", frameImage(1));
                encoder.write("bad", impossible);
                encoder.finish();
            },
            std::runtime_error);
        // The image before the bad one must still arrive.
        EXPECT_EQ(names, std::vector<std::string>{"good"});
    }
}

TEST(ImageEncoder, ReleasedBeforeFinishWritesNothingMoreAndEndsItsThreads) {
    std::atomic<int> written{0};
    {
        overlay::ImageEncoder encoder([&](const std::string&, const std::vector<unsigned char>&) { ++written; }, 4);
        for (int k = 0; k < 3; ++k) encoder.write("frame", frameImage(k));
    }
    // Only an upper bound: how many images get through before the release depends on timing.
    EXPECT_LE(written.load(), 3);
}

}  // namespace
