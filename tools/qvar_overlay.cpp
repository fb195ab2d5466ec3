// qvar_overlay: draws what the library computes for a flight onto its frames.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/input/InputError.h"
#include "overlay/MuxRun.h"
#include "overlay/OverlayOptions.h"
#include "overlay/OverlayRun.h"
#include "overlay/VideoOverlayRun.h"
#include "overlay/PrintableText.h"
#include "qv_ar_engine/Diagnostics.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitInterrupted = 130;
constexpr const char* kProgram = "qvar_overlay";

volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void requestInterrupt(int) { interruptRequested = 1; }

// Every line the tool prints may carry text from a file or the command line.
void report(const std::string& text) { std::cerr << kProgram << ": " << overlay::printable(text) << std::endl; }

// The library's diagnostic lines go to standard output, each one whole and
// flushed, whichever of the library's threads writes it.
void routeLibraryLines() {
    static std::mutex outputMutex;
    qvar::setDiagnosticSink([](std::string_view line) {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::cout << line << '\n';
        std::cout.flush();
    });
}

}  // namespace

int main(int argc, char** argv) {
    routeLibraryLines();
    overlay::OverlayOptions options;
    try {
        options = overlay::parseOverlayOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const overlay::UsageError& error) {
        report("error: " + std::string(error.what()));
        return kExitBadInput;
    }
    if (options.help) {
        std::cout << overlay::overlayHelp(kProgram);
        return 0;
    }

    // An interrupt stops between frames, so that the output folder is cleaned up.
    std::signal(SIGINT, requestInterrupt);
    std::signal(SIGTERM, requestInterrupt);
    // Beyond a file size limit a write then fails with its reason, instead of
    // the signal ending the run without a word and with its files left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        if (!options.mux.empty() && options.dataset.empty()) {
            const overlay::MuxSummary summary = overlay::runMux(options);
            for (const std::string& line : overlay::describeMuxSummary(summary)) report(line);
            return 0;
        }
        if (!options.video.empty()) {
            const overlay::VideoOverlaySummary summary = overlay::renderVideoOverlay(
                options, std::cerr, isatty(STDERR_FILENO) == 1, [] { return interruptRequested != 0; });
            for (const std::string& line : overlay::describeVideoSummary(summary)) report(line);
            return 0;
        }
        const overlay::OverlaySummary summary = overlay::renderOverlay(
            options, std::cerr, isatty(STDERR_FILENO) == 1, [] { return interruptRequested != 0; });
        std::string line = "wrote " + std::to_string(summary.written) + (summary.written == 1 ? " frame" : " frames") +
                           " to " + options.out + " with the " + summary.engine + ": " +
                           std::to_string(summary.drawn) + " drawn";
        line += summary.checksPose ? ", " + std::to_string(summary.refused) + " refused by the pose check"
                                   : " (the marker engine has no pose check)";
        report(line);
        char timing[128];
        std::snprintf(timing, sizeof timing, "library calls: %.3f ms per frame on average (%s)",
                      summary.meanLibrarySeconds * 1e3,
                      options.marker                                       ? "computeMarkers and locatePixel"
                      : !options.targets.empty() || !options.results.empty() ? "frameProcess and locateTargets"
                      : options.klvTargets ? "computeVisible, frameProcess once snapping, and locateTargets"
                                           : "computeVisible and locateTargets");
        report(timing);
        report("dataset: " + overlay::describeCounts(summary.dataset));
        if (!options.footprints.empty()) {
            report("wrote " + std::to_string(summary.footprints) + " footprints and the flight track to " +
                   options.footprints);
        }
        for (const std::string& warning : summary.warnings) report("warning: " + warning);
        return 0;
    } catch (const overlay::InputError& error) {
        report("error: " + std::string(error.what()));
        return kExitBadInput;
    } catch (const overlay::UsageError& error) {
        report("error: " + std::string(error.what()));
        return kExitBadInput;
    } catch (const overlay::Interrupted&) {
        report("interrupted; nothing was written");
        return kExitInterrupted;
    } catch (const std::exception& error) {
        report("error: " + std::string(error.what()));
        return kExitFailure;
    }
}
