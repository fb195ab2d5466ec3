#pragma once

// Marks the library's public interface. The library is built with hidden
// visibility, so only what carries QVAR_EXPORT (the two factories and the
// engine interface classes, whose type information hosts share) is exported.
#if defined(QVAR_BUILDING_LIBRARY)
#define QVAR_EXPORT __attribute__((visibility("default")))
#else
#define QVAR_EXPORT
#endif
