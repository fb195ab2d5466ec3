"""Augmented-reality overlays for geo-referenced aerial video.

The library's two engines for Python, with NumPy arrays:

- ``create2dArEngine(vectorUrl, settingsFile)`` gives an ``ArEngine`` that
  projects the features of a vector dataset into video frames;
- ``createMarkerEngine(settingsPath)`` gives a ``MarkerEngine`` that places
  geodetic markers into frames and locates pixels on the ground.

Every frame is described by its size in pixels and a ``TelemetryRecord``
(built from keyword arguments in degrees and metres, or from its 46 bytes).
Pixels are int32 arrays of (column, row); geodetic positions are float64
arrays of (longitude in degrees, latitude in degrees, height in metres).

``qv_ar_engine.klv`` decodes the KLV telemetry of aerial video (UAS Datalink
Local Set packets) and turns it into TelemetryRecords.

The library writes diagnostic lines to standard output; ``setDiagnostics``
sends them to the logger ``qv_ar_engine`` (DEBUG records) or drops them.
"""

from . import klv
from ._core import (
    TELEMETRY_RECORD_SIZE,
    RAY_GROUND,
    RAY_LEAVES_MODEL,
    RAY_NEVER_DESCENDS,
    RAY_NO_DATA,
    ArEngine,
    DatasetVertices,
    FootprintCalculator,
    FrameFootprint,
    FrameOverlay,
    MarkerEngine,
    MarkerPixels,
    PolylinePixels,
    PolylineSequence,
    TargetLocations,
    TelemetryRecord,
    create2dArEngine,
    createMarkerEngine,
    readDatasetVertices,
    diagnostics,
    setDiagnostics,
)

__all__ = [
    "TELEMETRY_RECORD_SIZE",
    "RAY_GROUND",
    "RAY_LEAVES_MODEL",
    "RAY_NEVER_DESCENDS",
    "RAY_NO_DATA",
    "ArEngine",
    "DatasetVertices",
    "FootprintCalculator",
    "FrameFootprint",
    "FrameOverlay",
    "MarkerEngine",
    "MarkerPixels",
    "PolylinePixels",
    "PolylineSequence",
    "TargetLocations",
    "TelemetryRecord",
    "create2dArEngine",
    "createMarkerEngine",
    "readDatasetVertices",
    "diagnostics",
    "klv",
    "setDiagnostics",
]

import collections.abc as _abc

# A sequence of arrays for isinstance checks, like the list it stands for.
_abc.Sequence.register(PolylineSequence)
