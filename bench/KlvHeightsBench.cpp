// The conversion of a decoded KLV set into a telemetry record by the datum of
// its heights: sea-level heights (tags 15 and 25) as they stand, beside
// ellipsoid heights (75 and 78) brought to sea level with the EGM96 geoid
// (two geoid look-ups per record; the grid is loaded before timing starts).
#include <benchmark/benchmark.h>

#include "qv_ar_engine/Klv.h"

namespace {

using qvar::klv::UasDatalinkSet;

UasDatalinkSet setWithHeights(bool ellipsoid) {
    UasDatalinkSet set;
    set.platformHeading = 30.0;
    set.platformPitch = 2.0;
    set.platformRoll = -4.0;
    set.sensorLatitude = 47.2653878;
    set.sensorLongitude = 11.3961448;
    set.horizontalFieldOfView = 73.7;
    set.sensorRelativeAzimuth = 10.0;
    set.sensorRelativeElevation = -37.0;
    set.frameCenterLatitude = 47.27;
    set.frameCenterLongitude = 11.40;
    if (ellipsoid) {
        set.sensorEllipsoidHeight = 1425.5;
        set.frameCenterEllipsoidHeight = 627.0;
    } else {
        set.sensorTrueAltitude = 1378.78;
        set.frameCenterElevation = 580.0;
    }
    return set;
}

void BM_KlvRecordHeights(benchmark::State& state) {
    const bool ellipsoid = state.range(0) == 1;
    const UasDatalinkSet set = setWithHeights(ellipsoid);
    const qvar::klv::TelemetryConversion first = qvar::klv::convertTelemetry(set);
    if (!first.record) {
        state.SkipWithError("the set gives no record");
        return;
    }
    for (auto _ : state) {
        auto conversion = qvar::klv::convertTelemetry(set);
        benchmark::DoNotOptimize(conversion);
    }
    state.SetLabel(!ellipsoid ? "sea level heights"
                   : first.heights == qvar::klv::RecordHeights::kFromEllipsoid
                       ? "ellipsoid heights, geoid applied"
                       : "ellipsoid heights, no geoid grid");
}
BENCHMARK(BM_KlvRecordHeights)->Arg(0)->Arg(1);

}  // namespace
