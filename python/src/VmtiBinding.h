#pragma once

// The video's own moving-target detections (VMTI local sets, nested in a UAS
// Datalink packet or as packets of their own) for Python: decoding, encoding,
// scanning, and the targets' boxes and centroids in a video's pixels.

#include <pybind11/pybind11.h>

namespace qvpy {

namespace py = pybind11;

/// Adds VmtiSet, VmtiTarget, VmtiLocation, PixelBox, PixelPosition,
/// VideoTarget, DecodedVmtiPacket, VmtiScan, VMTI_KEY and the VMTI functions
/// to the module. Call after bindKlv.
void bindVmti(py::module_& module);

}  // namespace qvpy
