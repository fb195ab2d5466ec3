#pragma once

// Marks the library's public interface. The library is built with hidden
// visibility, so only what carries QVAR_EXPORT is exported: the factories,
// the interface classes (whose type information hosts share) and the other
// functions and classes that the public headers declare with it (telemetry
// conversion and filters, KLV decoding and encoding, dataset reading,
// footprints, settings reading, the diagnostic sink).
#if defined(QVAR_BUILDING_LIBRARY)
#define QVAR_EXPORT __attribute__((visibility("default")))
#else
#define QVAR_EXPORT
#endif
