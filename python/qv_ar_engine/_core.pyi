"""Type stubs of qv_ar_engine's extension module: units and array shapes.

Pixels are int32 arrays of (column, row); -2147483648 marks a coordinate
without a value. Geodetic positions are float64 arrays of (longitude in
degrees, latitude in degrees, height in metres).
"""

import os
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

PathArgument = Union[str, os.PathLike]
PixelArray = npt.NDArray[np.int32]
"""(N, 2) int32: one (column, row) per row."""
VertexArray = npt.NDArray[np.float64]
"""(N, 3) float64: longitude (degrees), latitude (degrees), height (metres) per row."""
BoxesArgument = Union[npt.ArrayLike, Sequence[Sequence[int]]]
"""(N, 4) integers: x, y, width, height in pixels, (x, y) the top-left corner."""

TELEMETRY_RECORD_SIZE: int
"""46: the telemetry record's size in bytes."""

class TelemetryRecord:
    """The host's telemetry of one video frame: the library's packed 46-byte record.

    Values are rounded to their field's step (1e-4 rad for angles, 1e-7 degrees
    for latitude and longitude, 0.01 m for the altitude, 1 m for the ground
    height); a value the record cannot hold raises ValueError naming the field.
    """

    def __init__(
        self,
        *,
        yaw_deg: float = 0.0,
        pitch_deg: float = 0.0,
        roll_deg: float = 0.0,
        latitude_deg: float = 0.0,
        longitude_deg: float = 0.0,
        altitude_m: float = 0.0,
        fov_deg: float = 0.0,
        gimbal_yaw_deg: float = 0.0,
        gimbal_pitch_deg: float = 0.0,
        gimbal_roll_deg: float = 0.0,
        ground_height_m: float = 0.0,
    ) -> None:
        """Platform attitude (degrees), aircraft position (degrees, WGS 84) and
        altitude (metres), horizontal angle of view across the sensor width
        (degrees, 0 to 375.4), gimbal attitude relative to the aircraft body
        (degrees), height of the reference ground plane (metres)."""
    @staticmethod
    def from_bytes(data: bytes) -> "TelemetryRecord":
        """The record held by exactly 46 little-endian bytes; ValueError otherwise."""
    def to_bytes(self) -> bytes:
        """The record's 46 bytes as the library reads them."""
    def decode(self) -> npt.NDArray[np.float64]:
        """The library's unsmoothed decoding, (11,) float64: yaw, pitch, roll (radians),
        latitude, longitude (degrees), altitude (metres), gimbal yaw, pitch, roll, field of
        view (radians), ground height (metres)."""
    def __bytes__(self) -> bytes: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    # Values as the library scales the record, unsmoothed (degrees, metres).
    @property
    def yaw_deg(self) -> float: ...
    @property
    def pitch_deg(self) -> float: ...
    @property
    def roll_deg(self) -> float: ...
    @property
    def latitude_deg(self) -> float: ...
    @property
    def longitude_deg(self) -> float: ...
    @property
    def altitude_m(self) -> float: ...
    @property
    def fov_deg(self) -> float: ...
    @property
    def gimbal_yaw_deg(self) -> float: ...
    @property
    def gimbal_pitch_deg(self) -> float: ...
    @property
    def gimbal_roll_deg(self) -> float: ...
    @property
    def ground_height_m(self) -> float: ...
    # The record's raw integers.
    @property
    def platformYaw(self) -> int:
        """1e-4 radians."""
    @property
    def platformPitch(self) -> int:
        """1e-4 radians."""
    @property
    def platformRoll(self) -> int:
        """1e-4 radians."""
    @property
    def latitude(self) -> int:
        """1e-7 degrees."""
    @property
    def longitude(self) -> int:
        """1e-7 degrees."""
    @property
    def altitude(self) -> int:
        """0.01 metres."""
    @property
    def fieldOfView(self) -> int:
        """1e-4 radians, unsigned."""
    @property
    def gimbalYaw(self) -> int:
        """1e-4 radians."""
    @property
    def gimbalPitch(self) -> int:
        """1e-4 radians."""
    @property
    def gimbalRoll(self) -> int:
        """1e-4 radians."""
    @property
    def groundHeight(self) -> int:
        """Metres."""

class PolylineSequence(Sequence[PixelArray]):
    """A frame's polylines (lines or zones): a read-only sequence of (M, 2) int32 arrays
    of (column, row), one per polyline. All pixels sit in one buffer the sequence owns;
    each item is a read-only view of it made on access (use .copy() to change one), and
    keeps the buffer alive, so results stay valid however many frames follow. Slicing
    gives a list of arrays; == compares with any sequence of arrays (shape and values)."""

    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: int) -> PixelArray: ...
    @overload
    def __getitem__(self, index: slice) -> List[PixelArray]: ...
    def __eq__(self, other: object) -> bool: ...
    def __iter__(self) -> Iterator[PixelArray]: ...
    @property
    def pixels(self) -> PixelArray:
        """(N, 2) int32, read-only: every polyline's pixels, one polyline after the other."""
    @property
    def offsets(self) -> npt.NDArray[np.int64]:
        """(M + 1,) int64, read-only: polyline i is pixels[offsets[i]:offsets[i + 1]]."""

class FrameOverlay(NamedTuple):
    """The 2D AR engine's overlay of one frame."""

    points: PixelArray
    """(N, 2) int32: one pixel per point feature that projects, in dataset order."""
    lines: Union[PolylineSequence, PolylinePixels]
    """One (M, 2) int32 array per line string or polygon ring, in dataset order (possibly empty)."""
    zonesA: Union[PolylineSequence, PolylinePixels]
    """One (M, 2) int32 array per ring of the zone-A polygons."""
    zonesB: Union[PolylineSequence, PolylinePixels]
    """One (M, 2) int32 array per ring of the zone-B polygons."""

class PolylinePixels(NamedTuple):
    """Polylines in one piece (frameProcess with flat=True)."""

    pixels: PixelArray
    """(N, 2) int32: every polyline's pixels, one polyline after the other."""
    offsets: npt.NDArray[np.int64]
    """(M + 1,) int64: polyline i is pixels[offsets[i]:offsets[i + 1]]."""

class MarkerPixels(NamedTuple):
    """The marker engine's pixels of one frame."""

    points: PixelArray
    """(N, 2) int32: one pixel per point marker."""
    linesA: List[PixelArray]
    """One (M, 2) int32 array per polyline of linesA."""
    linesB: List[PixelArray]
    """One (M, 2) int32 array per polyline of linesB."""

class TargetLocations(NamedTuple):
    """Ground positions of target boxes."""

    positions: VertexArray
    """(N, 3) float64: longitude (degrees), latitude (degrees), height (metres) of each box's
    top-left corner; NaN where its ray does not meet the ground."""
    zones: npt.NDArray[np.int32]
    """(N,) int32: 0 no zone, 1 zone A, 2 zone B (and not zone A)."""

ArResultCallback = Callable[[Any, PixelArray, PolylineSequence, PolylineSequence, PolylineSequence], None]
"""callback(data, points, lines, zonesA, zonesB), on the engine's worker thread."""
MarkerResultCallback = Callable[[Any, PixelArray, List[PixelArray], List[PixelArray]], None]
"""callback(data, points, linesA, linesB), on the engine's worker thread."""

class ArEngine:
    """Projects the features of a vector dataset into video frames (see create2dArEngine).

    The GIL is released while the library computes. Calls from several Python
    threads are taken one at a time. Releasing the engine stops it.
    """

    def __init__(self, vectorUrl: PathArgument, settingsFile: PathArgument) -> None: ...
    def start(self, synchronous: bool) -> bool:
        """Enables frame intake; with synchronous False also starts the worker. True."""
    def reserved(self) -> bool:
        """Does nothing; False."""
    def stop(self) -> bool:
        """Disables intake, ends the worker and waits for it; queued frames are dropped.
        From the result callback: the worker ends after the callback. True."""
    def setTargetSnapping(self, enabled: bool) -> None:
        """Switches target snapping. Between frames."""
    def setTargets(self, boxes: BoxesArgument) -> bool:
        """Stores (N, 4) target boxes (pixels); False and nothing stored while snapping is off."""
    def pushFrame(self, width: int, height: int, telemetry: TelemetryRecord, data: Any = None) -> bool:
        """Queues a width x height frame for the worker (asynchronous mode); results only
        through the callback, with data. False when refused."""
    def frameProcess(
        self,
        synchronous: bool,
        width: int,
        height: int,
        telemetry: TelemetryRecord,
        data: Any = None,
        *,
        flat: bool = False,
    ) -> Tuple[bool, Optional[FrameOverlay]]:
        """(accepted, overlay): overlay is None when the frame was refused or the camera
        pose failed the engine's checks. Lines and zones come as PolylineSequence objects;
        with flat True as PolylinePixels (views of the same buffers, for code written
        against the flat form: the sequence's pixels and offsets give the same)."""
    def setResultCallback(self, callback: Optional[ArResultCallback]) -> None:
        """Callback of the worker, once per processed frame; exceptions go to
        sys.unraisablehook. Before start or between frames."""
    def setZoneWidths(self, widthA: int, widthB: int) -> bool:
        """Zone widths in units of 1e-5 degrees (about a metre); rebuilds the zones if the sum
        is positive. True."""
    def locateTargets(
        self, boxes: BoxesArgument, width: int, height: int, telemetry: TelemetryRecord
    ) -> TargetLocations:
        """Ground position and zone of each (N, 4) box of a width x height frame."""

class MarkerEngine:
    """Places geodetic markers into video frames and locates pixels (see createMarkerEngine).

    Markers: points an (N, 3) float64 array, linesA and linesB sequences of
    (M, 3) float64 arrays, each row longitude (degrees), latitude (degrees),
    height (metres). Lists are converted with numpy.asarray; arrays of another
    dtype raise TypeError, of another shape ValueError.
    """

    def __init__(self, settingsPath: PathArgument) -> None: ...
    def locatePixel(
        self, width: int, height: int, telemetry: TelemetryRecord, pixel: Union[Tuple[int, int], npt.ArrayLike]
    ) -> npt.NDArray[np.float64]:
        """(3,) float64 ground point (longitude, latitude degrees; height metres) of pixel
        (column, row) on the plane 50 m above the ground height; NaN above the horizon."""
    def inputData(
        self,
        width: int,
        height: int,
        telemetry: TelemetryRecord,
        points: npt.ArrayLike,
        linesA: Sequence[npt.ArrayLike],
        linesB: Sequence[npt.ArrayLike],
        data: Any = None,
    ) -> bool:
        """Queues the markers for the worker; False after stop until the next start."""
    def computeMarkers(
        self,
        width: int,
        height: int,
        telemetry: TelemetryRecord,
        points: npt.ArrayLike,
        linesA: Sequence[npt.ArrayLike],
        linesB: Sequence[npt.ArrayLike],
    ) -> MarkerPixels:
        """The markers' pixels in a width x height frame, computed on the library's pool."""
    def start(self) -> bool:
        """Starts the worker. True."""
    def stop(self) -> bool:
        """Refuses further input, ends the worker after its current input (from the result
        callback: after the callback). True."""
    def setResultCallback(self, callback: Optional[MarkerResultCallback]) -> None:
        """Callback of the worker after each computed input; exceptions go to
        sys.unraisablehook. While no worker runs."""

def create2dArEngine(vectorUrl: PathArgument, settingsFile: PathArgument) -> ArEngine:
    """A 2D AR engine for a vector dataset (longitude/latitude degrees) and a camera
    settings file; ValueError with the library's message when either cannot be read."""

def createMarkerEngine(settingsPath: PathArgument) -> MarkerEngine:
    """A marker engine for a camera settings file; ValueError when it cannot be read."""

def setDiagnostics(target: str) -> None:
    """'stdout' (the library's default), 'logging' (DEBUG records on the logger
    'qv_ar_engine') or 'silent'."""

def diagnostics() -> str:
    """Where the library's diagnostic lines go now."""

# KLV telemetry of aerial video (also qv_ar_engine.klv): UAS Datalink Local Set
# packets. Data is any contiguous bytes-like object (bytes, bytearray,
# memoryview, a uint8 array).

BytesLike = Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]

UAS_DATALINK_KEY: bytes
"""The 16-byte Universal Label key that starts every packet."""

class UasDatalinkSet:
    """One decoded packet. A member is None when its item was absent or held the
    reserved 'out of range' value (its tag is then in outOfRange)."""

    timestamp: Optional[int]
    """tag 2, microseconds since 1970 (UTC)"""
    platformHeading: Optional[float]
    """tag 5, degrees clockwise from true north, 0..360"""
    platformPitch: Optional[float]
    """tag 6, degrees, nose up positive, -20..20"""
    platformRoll: Optional[float]
    """tag 7, degrees, right wing down positive, -50..50"""
    sensorLatitude: Optional[float]
    """tag 13, degrees, -90..90"""
    sensorLongitude: Optional[float]
    """tag 14, degrees, -180..180"""
    sensorTrueAltitude: Optional[float]
    """tag 15, metres above mean sea level, -900..19000"""
    horizontalFieldOfView: Optional[float]
    """tag 16, degrees, 0..180"""
    verticalFieldOfView: Optional[float]
    """tag 17, degrees, 0..180"""
    sensorRelativeAzimuth: Optional[float]
    """tag 18, degrees clockwise from the platform's nose, 0..360"""
    sensorRelativeElevation: Optional[float]
    """tag 19, degrees, up positive, -180..180"""
    sensorRelativeRoll: Optional[float]
    """tag 20, degrees, 0..360"""
    slantRange: Optional[float]
    """tag 21, metres from the sensor to the frame centre"""
    frameCenterLatitude: Optional[float]
    """tag 23, degrees"""
    frameCenterLongitude: Optional[float]
    """tag 24, degrees"""
    frameCenterElevation: Optional[float]
    """tag 25, metres above mean sea level"""
    version: Optional[int]
    """tag 65"""
    sensorEllipsoidHeight: Optional[float]
    """tag 75, metres above the WGS 84 ellipsoid"""
    frameCenterEllipsoidHeight: Optional[float]
    """tag 78, metres above the WGS 84 ellipsoid"""
    platformPitchFullRange: Optional[float]
    """tag 90, degrees, -90..90"""
    platformRollFullRange: Optional[float]
    """tag 91, degrees, -90..90"""
    outOfRange: List[int]
    """tags that held the reserved 'out of range' value (a copy: assign a new list to change it)"""
    def __init__(self) -> None: ...

class DecodedPacket(NamedTuple):
    status: str
    """'ok', 'truncated', 'wrongKey', 'badLength', 'badItem', 'noChecksum' or 'badChecksum'"""
    set: Optional[UasDatalinkSet]
    """the decoded set when status is 'ok'"""
    size: int
    """bytes of the whole packet when status is 'ok', else 0"""

class BufferScan(NamedTuple):
    sets: List[UasDatalinkSet]
    """the packets that decoded, in buffer order"""
    rejected: int
    """packets that began with the key but were refused"""
    otherBytes: int
    """bytes outside any decoded packet"""

def decodeUasDatalinkSet(data: BytesLike) -> DecodedPacket:
    """Decodes the packet at the start of data (more packets may follow)."""

def scanUasDatalinkSets(data: BytesLike) -> BufferScan:
    """Every packet in data, in order."""

def klvChecksum(data: BytesLike) -> int:
    """The 16-bit running checksum of data (even offsets as the high byte)."""

def encodeUasDatalinkSet(set: UasDatalinkSet) -> bytes:
    """One packet: the present items in tag order, then the checksum."""

def toTelemetryRecord(set: UasDatalinkSet) -> Optional[TelemetryRecord]:
    """The library's record for a decoded set; None when the set cannot place the frame."""

# The ground footprint of a frame, and a dataset's vertices.

RAY_GROUND: int
"""0: the ray met the ground (plane or elevation model)."""
RAY_NEVER_DESCENDS: int
"""1: at or above the horizon, or never down to the ground's heights."""
RAY_LEAVES_MODEL: int
"""2: left the elevation model before meeting it."""
RAY_NO_DATA: int
"""3: crossed a cell of the elevation model without height."""

class FrameFootprint(NamedTuple):
    outline: VertexArray
    """(N, 3) float64 closed polygon of the image border in image order: longitude, latitude
    (degrees), height above mean sea level (metres); empty when no ground is in view."""
    outcomes: npt.NDArray[np.int32]
    """(N,) int32 RAY_* of each vertex's ray."""
    clipped: npt.NDArray[np.bool_]
    """(N,) bool: vertices of the cuts (horizon, maximum range, missed model)."""
    centre: npt.NDArray[np.float64]
    """(3,) float64 ground point of the frame centre; NaN when its ray misses the ground."""
    centreOutcome: int
    """RAY_* of the centre's ray."""

class FootprintCalculator:
    """Footprints for the camera of a settings file (plane 50 m above the ground height,
    or the elevation model the file names). Each call advances its own smoothing."""

    kRaysPerEdge: int
    kDefaultMaximumRange: float
    def __init__(self, settingsPath: PathArgument, maximumRange: float = 10000.0) -> None:
        """maximumRange: metres, horizontal, from the point below the camera."""
    def footprint(self, width: int, height: int, telemetry: TelemetryRecord) -> FrameFootprint:
        """The footprint of a width x height frame."""
    def hasElevationModel(self) -> bool:
        """Whether the settings file named an elevation model."""

class DatasetVertices(NamedTuple):
    points: VertexArray
    """(N, 3) float64 points and members of multi-points."""
    lineStrings: List[VertexArray]
    """(M, 3) float64 per line string."""
    rings: List[VertexArray]
    """(M, 3) float64 per polygon ring, exterior ring first."""

def readDatasetVertices(
    path: PathArgument, heightOffset: float = 0.0, settingsPath: Optional[PathArgument] = None
) -> DatasetVertices:
    """A dataset's vertices as the 2D AR engine reads them (longitude, latitude degrees;
    height metres, heightOffset added), ready as marker lists; with settingsPath laid on
    its elevation model."""
