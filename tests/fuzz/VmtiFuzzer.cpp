// Arbitrary bytes as the VMTI metadata of a video: a VMTI packet of its own
// at the buffer's start, the scan of a buffer of such packets, the same bytes
// as the value of a UAS Datalink packet's VMTI item, and the placement of
// every decoded target in a video frame.
//
// Properties: no crash, leak, hang or undefined behaviour (no read outside the
// input); a decoded packet never claims more bytes than it was given; every
// set decoded encodes to bytes that decode again to a set that encodes to the
// same bytes; boxes lie within the video frame they were scaled to.
#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "qv_ar_engine/KlvItems.h"
#include "qv_ar_engine/KlvVmti.h"

namespace {

void checkSet(const qvar::klv::VmtiSet& set) {
    const std::vector<uint8_t> encoded = qvar::klv::encodeVmtiSet(set);
    const std::optional<qvar::klv::VmtiSet> again = qvar::klv::decodeVmtiSet(encoded.data(), encoded.size());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(qvar::klv::encodeVmtiSet(*again) == encoded);
    for (const qvar::klv::VmtiTarget& target : set.targets) {
        if (const std::optional<qvar::klv::PixelBox> box = qvar::klv::vmtiTargetBox(target, set, 1280, 720)) {
            FUZZ_CHECK(box->left >= 0 && box->left <= box->right && box->right <= 1280 * (1 + 1e-12));
            FUZZ_CHECK(box->top >= 0 && box->top <= box->bottom && box->bottom <= 720 * (1 + 1e-12));
        }
        double x = 0, y = 0;
        if (qvar::klv::vmtiTargetCentroid(target, set, 1280, 720, x, y)) {
            FUZZ_CHECK(x > 0 && x < 1280 && y > 0 && y < 720);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qvar::klv::DecodedVmtiPacket packet = qvar::klv::decodeVmtiPacket(data, size);
    if (packet.status == qvar::klv::DecodeStatus::kOk) {
        FUZZ_CHECK(packet.size <= size);
        checkSet(packet.set);
    }
    const qvar::klv::VmtiScan scan = qvar::klv::scanVmtiPackets(data, size);
    FUZZ_CHECK(scan.otherBytes <= size);
    for (const qvar::klv::VmtiSet& set : scan.sets) checkSet(set);

    if (const std::optional<qvar::klv::VmtiSet> nested = qvar::klv::decodeVmtiSet(data, size)) checkSet(*nested);
    const qvar::klv::KlvItem item = qvar::klv::decodeUasItem(74, data, size);
    FUZZ_CHECK(item.raw.size() == size);
    return 0;
}
