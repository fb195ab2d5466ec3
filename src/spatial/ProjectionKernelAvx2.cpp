// The projection's first pass built for AVX2 (four doubles per instruction).
// This file is compiled with -mavx2 (and without fused multiply-adds); the
// kernel calls it only on processors that have AVX2. Nothing in it but its
// entry point has external linkage, and it includes no header with code.
#include "spatial/ProjectionFirstPass.h"

#if defined(QVAR_KERNEL_AVX2)

#if !defined(__AVX2__) || defined(__FMA__)
#error "this file is built with -mavx2 -mno-fma"
#endif

namespace qvar {
namespace spatial {
namespace {

#include "spatial/ProjectionFirstPass.inc"

}  // namespace

FirstPassFunction avx2FirstPass(bool clipping, bool earthCentred) {
    if (earthCentred) {
        return clipping ? clippingEarthCentredFirstPass : plainEarthCentredFirstPass;
    }
    return clipping ? clippingFirstPass : plainFirstPass;
}

}  // namespace spatial
}  // namespace qvar

#endif
