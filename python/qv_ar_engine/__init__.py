"""Augmented-reality overlays for geo-referenced aerial video.

The library's two engines for Python, with NumPy arrays:

- ``create_2d_ar_engine(vector_url, settings_file)`` gives an ``ArEngine``
  that projects the features of a vector dataset into video frames;
- ``create_marker_engine(settings_path)`` gives a ``MarkerEngine`` that places
  geodetic markers into frames and locates pixels on the ground.

Both engines are context managers: leaving the ``with`` block stops them.
Every frame is described by its size in pixels and a ``TelemetryRecord``
(built from keyword arguments in degrees and metres, or from its 46 bytes).
Pixels are int32 arrays of (column, row); polylines come as
``PolylineSequence`` objects of such arrays; geodetic positions are float64
arrays of (longitude in degrees, latitude in degrees, height in metres).

A file that does not exist raises ``FileNotFoundError``, one that cannot be
opened ``OSError``, a value the library refuses ``ValueError``. A call from an
engine's own result callback either works or raises ``RuntimeError`` at once;
it never waits for the callback's thread.

``qv_ar_engine.klv`` decodes the KLV telemetry of aerial video (UAS Datalink
Local Set packets) and turns it into TelemetryRecords.

``frame_process`` returns a ``FrameResult(accepted, overlay, report)``; the
``FrameReport`` says what became of the frame (a ``FrameStatus``: ACCEPTED,
OFF_NADIR, BANKED, NOT_STARTED, ...) with the angles of the engine's pose
check. The result callback of the 2D AR engine gets the same report as its
last argument. ``compute_visible`` returns the same FrameResult for a
synchronous frame with a ``VisibleOverlay`` of only the features in view and
their positions in frame_process's collections: its cost follows what is in
view, not the whole dataset.

The camera comes from a settings file or from a ``CameraSettings`` value built
in memory (``read_camera_settings`` reads a file into one). The engines' fixed
numbers are constants here: ``ROLL_LIMIT_DEGREES``,
``GIMBAL_YAW_LIMIT_DEGREES``, ``OFF_NADIR_LIMIT_DEGREES``,
``DATASET_HEIGHT_OFFSET_METRES``, ``GROUND_PLANE_HEIGHT_METRES``.

The library writes diagnostic lines to standard output; ``set_diagnostics``
sends them to the logger ``qv_ar_engine`` (DEBUG records) or drops them,
through the library's own diagnostic sink (no stream of the process is
redirected).
"""

from . import klv
from ._core import (
    __version__,
    DATASET_HEIGHT_OFFSET_METRES,
    GIMBAL_YAW_LIMIT_DEGREES,
    GROUND_PLANE_HEIGHT_METRES,
    OFF_NADIR_LIMIT_DEGREES,
    ROLL_LIMIT_DEGREES,
    TELEMETRY_RECORD_SIZE,
    RAY_CAMERA_BELOW_GROUND,
    RAY_GROUND,
    RAY_LEAVES_MODEL,
    RAY_NEVER_DESCENDS,
    RAY_NO_DATA,
    ArEngine,
    CameraImage,
    CameraSensor,
    CameraSettings,
    DatasetVertices,
    EarthModel,
    ElevationModel,
    FootprintCalculator,
    FrameFootprint,
    FrameOverlay,
    FrameReport,
    FrameResult,
    FrameStatus,
    HeightDatum,
    MarkerEngine,
    MarkerPixels,
    PolylinePixels,
    PolylineSequence,
    RayOutcome,
    TargetLocations,
    TelemetryRecord,
    VisibleOverlay,
    create_2d_ar_engine,
    create_marker_engine,
    read_camera_settings,
    read_dataset_vertices,
    diagnostics,
    set_diagnostics,
)

__all__ = [
    "DATASET_HEIGHT_OFFSET_METRES",
    "GIMBAL_YAW_LIMIT_DEGREES",
    "GROUND_PLANE_HEIGHT_METRES",
    "OFF_NADIR_LIMIT_DEGREES",
    "ROLL_LIMIT_DEGREES",
    "TELEMETRY_RECORD_SIZE",
    "RAY_CAMERA_BELOW_GROUND",
    "RAY_GROUND",
    "RAY_LEAVES_MODEL",
    "RAY_NEVER_DESCENDS",
    "RAY_NO_DATA",
    "ArEngine",
    "CameraImage",
    "CameraSensor",
    "CameraSettings",
    "DatasetVertices",
    "EarthModel",
    "ElevationModel",
    "FootprintCalculator",
    "FrameFootprint",
    "FrameOverlay",
    "FrameReport",
    "FrameResult",
    "FrameStatus",
    "HeightDatum",
    "MarkerEngine",
    "MarkerPixels",
    "PolylinePixels",
    "PolylineSequence",
    "RayOutcome",
    "TargetLocations",
    "TelemetryRecord",
    "VisibleOverlay",
    "create_2d_ar_engine",
    "create_marker_engine",
    "read_camera_settings",
    "read_dataset_vertices",
    "diagnostics",
    "klv",
    "set_diagnostics",
]

import collections.abc as _abc

# A sequence of arrays for isinstance checks, like the list it stands for.
_abc.Sequence.register(PolylineSequence)
