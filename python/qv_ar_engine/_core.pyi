"""Type stubs of qv_ar_engine's extension module: units and array shapes.

Pixels are int32 arrays of (column, row); -2147483648 marks a coordinate
without a value. Geodetic positions are float64 arrays of (longitude in
degrees, latitude in degrees, height in metres).
"""

import os
import enum
from types import TracebackType
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Type, Union, overload

import numpy as np
import numpy.typing as npt

PathArgument = Union[str, os.PathLike]
PixelArray = npt.NDArray[np.int32]
IndexArray = npt.NDArray[np.int64]
"""(N, 2) int32: one (column, row) per row."""
VertexArray = npt.NDArray[np.float64]
"""(N, 3) float64: longitude (degrees), latitude (degrees), height (metres) per row."""
BoxesArgument = Union[npt.ArrayLike, Sequence[Sequence[int]]]
"""(N, 4) integers: x, y, width, height in pixels, (x, y) the top-left corner."""

__version__: str
"""The library's version, "major.minor.patch"."""

TELEMETRY_RECORD_SIZE: int
"""46: the telemetry record's size in bytes."""

ROLL_LIMIT_DEGREES: float
"""9: a frame is banked when the platform's roll exceeds this (degrees) while the
gimbal's yaw is within GIMBAL_YAW_LIMIT_DEGREES."""
GIMBAL_YAW_LIMIT_DEGREES: float
"""6: see ROLL_LIMIT_DEGREES (degrees)."""
OFF_NADIR_LIMIT_DEGREES: float
"""80: the 2D AR engine gives a frame an overlay only when the camera's off-nadir angle
is below this (degrees)."""
DATASET_HEIGHT_OFFSET_METRES: float
"""80: metres added to every height of the 2D AR engine's dataset without an elevation
model."""
GROUND_PLANE_HEIGHT_METRES: float
"""50: height (metres) of the reference ground plane above the telemetry's ground height."""

class HeightDatum(enum.IntEnum):
    """What the heights of an elevation model measure from."""

    MEAN_SEA_LEVEL = 0
    """mean sea level (EGM96 geoid)"""
    ELLIPSOID = 1
    """the WGS 84 ellipsoid"""

class CameraImage:
    """The image the camera delivers, in pixels. Immutable."""

    def __init__(self, width: int, height: int) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...

class CameraSensor:
    """The camera's sensor (millimetres) and horizontal angle of view (degrees). Immutable."""

    def __init__(self, width: float, height: float, angle_of_view: float) -> None: ...
    @property
    def width(self) -> float: ...
    @property
    def height(self) -> float: ...
    @property
    def angle_of_view(self) -> float: ...

class ElevationModel:
    """The elevation model rays meet instead of the reference ground plane. Immutable."""

    def __init__(self, file: PathArgument, datum: HeightDatum = HeightDatum.MEAN_SEA_LEVEL) -> None: ...
    @property
    def file(self) -> str: ...
    @property
    def datum(self) -> HeightDatum: ...

class EarthModel(enum.IntEnum):
    """The shape of the Earth the engines compute on."""

    FLAT = 0
    """a flat local frame around the camera (the default)"""
    ELLIPSOID = 1
    """the WGS 84 ellipsoid, in Earth-centred coordinates (always with an elevation model)"""

class CameraSettings:
    """One camera description in memory, for the factories instead of a settings file.
    A part left None keeps the camera's initial value, as a file without that element."""

    image: Optional[CameraImage]
    sensor: Optional[CameraSensor]
    elevation_model: Optional[ElevationModel]
    earth: EarthModel
    def __init__(
        self,
        *,
        image: Optional[CameraImage] = None,
        sensor: Optional[CameraSensor] = None,
        elevation_model: Optional[ElevationModel] = None,
        earth: EarthModel = EarthModel.FLAT,
    ) -> None: ...

SettingsArgument = Union[str, os.PathLike, CameraSettings]

def read_camera_settings(path: PathArgument) -> CameraSettings:
    """Reads a camera settings file into a CameraSettings (the elevation model's file
    resolved against the file's folder)."""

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
    def raw_yaw(self) -> int:
        """1e-4 radians."""
    @property
    def raw_pitch(self) -> int:
        """1e-4 radians."""
    @property
    def raw_roll(self) -> int:
        """1e-4 radians."""
    @property
    def raw_latitude(self) -> int:
        """1e-7 degrees."""
    @property
    def raw_longitude(self) -> int:
        """1e-7 degrees."""
    @property
    def raw_altitude(self) -> int:
        """0.01 metres."""
    @property
    def raw_fov(self) -> int:
        """1e-4 radians, unsigned."""
    @property
    def raw_gimbal_yaw(self) -> int:
        """1e-4 radians."""
    @property
    def raw_gimbal_pitch(self) -> int:
        """1e-4 radians."""
    @property
    def raw_gimbal_roll(self) -> int:
        """1e-4 radians."""
    @property
    def raw_ground_height(self) -> int:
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
    zones_a: Union[PolylineSequence, PolylinePixels]
    """One (M, 2) int32 array per ring of the zone-A polygons."""
    zones_b: Union[PolylineSequence, PolylinePixels]
    """One (M, 2) int32 array per ring of the zone-B polygons."""

class VisibleOverlay(NamedTuple):
    """The features of one frame that lie in view (compute_visible)."""

    point_indices: IndexArray
    """(N,) int64: positions in frame_process's points, increasing."""
    points: PixelArray
    """(N, 2) int32: their pixels."""
    line_indices: IndexArray
    """(M,) int64: positions in frame_process's lines (line strings and rings), increasing."""
    lines: PolylineSequence
    """One (K, 2) int32 array per entry of line_indices."""
    zone_lines_a: IndexArray
    """Per zone-A ring in view: the position of the line its buffer surrounds."""
    zones_a: PolylineSequence
    """One (K, 2) int32 array per entry of zone_lines_a."""
    zone_lines_b: IndexArray
    """The same for zone B."""
    zones_b: PolylineSequence

class PolylinePixels(NamedTuple):
    """Polylines in one piece (frame_process with flat=True)."""

    pixels: PixelArray
    """(N, 2) int32: every polyline's pixels, one polyline after the other."""
    offsets: npt.NDArray[np.int64]
    """(M + 1,) int64: polyline i is pixels[offsets[i]:offsets[i + 1]]."""

class MarkerPixels(NamedTuple):
    """The marker engine's pixels of one frame."""

    points: PixelArray
    """(N, 2) int32: one pixel per point marker."""
    lines_a: PolylineSequence
    """One (M, 2) int32 array per polyline of lines_a."""
    lines_b: PolylineSequence
    """One (M, 2) int32 array per polyline of lines_b."""

class TargetLocations(NamedTuple):
    """Ground positions of target boxes."""

    positions: VertexArray
    """(N, 3) float64: longitude (degrees), latitude (degrees), height (metres) of each box's
    top-left corner; NaN where its ray does not meet the ground."""
    zones: npt.NDArray[np.int32]
    """(N,) int32: 0 no zone, 1 zone A, 2 zone B (and not zone A)."""

class FrameStatus(enum.IntEnum):
    """What became of one frame offered to a 2D AR engine."""

    NO_FRAME = 0
    """No frame offered yet."""
    ACCEPTED = 1
    """Its pose passed the check; its overlay was computed."""
    QUEUED = 2
    """push_frame queued it; the result callback reports its fate."""
    NOT_STARTED = 3
    """Refused: intake is disabled (before start, after stop)."""
    WRONG_MODE = 4
    """Refused: the call does not fit the mode the engine was started in."""
    QUEUE_FULL = 5
    """Refused: the queue is full."""
    OFF_NADIR = 6
    """Taken, no overlay: the off-nadir angle is not below OFF_NADIR_LIMIT_DEGREES."""
    BANKED = 7
    """Taken, no overlay: roll beyond ROLL_LIMIT_DEGREES, gimbal yaw within GIMBAL_YAW_LIMIT_DEGREES."""
    CAMERA_BELOW_GROUND = 8
    """Taken, no overlay: the camera is below the ground it would look at."""
    RELEASED_UNPROCESSED = 9
    """Taken, no overlay: the engine stopped while the frame waited in the queue."""
    FAILED = 10
    """Taken, no overlay: processing failed on the worker (a diagnostic line says why)."""

class FrameReport(NamedTuple):
    """One frame's status and the angles of its pose check."""

    status: FrameStatus
    """what became of the frame"""
    off_nadir_angle: float
    """the camera's off-nadir angle (degrees); NaN when the frame did not reach the check"""
    roll: float
    """the platform's smoothed roll (degrees, signed); NaN when the frame did not reach the check"""
    gimbal_yaw: float
    """the gimbal's smoothed yaw (degrees, signed); NaN when the frame did not reach the check"""

class FrameResult(NamedTuple):
    """What frame_process returns for one frame."""

    accepted: bool
    """False when the frame was refused (intake disabled, queue full, wrong mode)."""
    overlay: Optional[FrameOverlay]
    """The overlay when the frame's pose passed the check, else None."""
    report: FrameReport
    """What became of the frame and why."""

ArResultCallback = Callable[[Any, PixelArray, PolylineSequence, PolylineSequence, PolylineSequence, FrameReport], None]
"""callback(data, points, lines, zones_a, zones_b, report), on the engine's worker thread;
the collections are empty unless report.status is ACCEPTED."""
MarkerResultCallback = Callable[[Any, PixelArray, PolylineSequence, PolylineSequence], None]
"""callback(data, points, lines_a, lines_b), on the engine's worker thread."""

class ArEngine:
    """Projects the features of a vector dataset into video frames (see create_2d_ar_engine).

    The GIL is released while the library computes. Calls from several Python
    threads are taken one at a time. Releasing the engine, or leaving its
    ``with`` block, stops it. From the result callback no call waits: the
    configuration calls, locate_targets and a synchronous frame_process work;
    push_frame raises RuntimeError while another thread waits for the worker;
    start, set_result_callback and an asynchronous frame_process raise
    RuntimeError; stop ends the worker after the callback.
    """

    def __init__(self, vector_url: PathArgument, settings_file: SettingsArgument) -> None: ...
    def start(self, synchronous: bool) -> bool:
        """Enables frame intake; with synchronous False also starts the worker. True."""
    def reserved(self) -> bool:
        """Does nothing; False."""
    def stop(self) -> bool:
        """Disables intake, ends the worker and waits for it; queued frames are dropped.
        From the result callback: the worker ends after the callback. True."""
    def set_target_snapping(self, enabled: bool) -> None:
        """Switches target snapping. Between frames."""
    def set_targets(self, boxes: BoxesArgument) -> bool:
        """Stores (N, 4) target boxes (pixels); False and nothing stored while snapping is off."""
    def push_frame(self, width: int, height: int, telemetry: TelemetryRecord, data: Any = None) -> bool:
        """Queues a width x height frame for the worker (asynchronous mode); results only
        through the callback, with data. False when refused."""
    def frame_process(
        self,
        synchronous: bool,
        width: int,
        height: int,
        telemetry: TelemetryRecord,
        data: Any = None,
        *,
        flat: bool = False,
    ) -> FrameResult:
        """FrameResult(accepted, overlay, report): overlay is None when the frame was refused
        or the camera pose failed the engine's check; report says which and why. Lines and
        zones come as PolylineSequence objects; with flat True as PolylinePixels (views of
        the same buffers, for code written against the flat form: the sequence's pixels and
        offsets give the same)."""
    def compute_visible(self, width: int, height: int, telemetry: TelemetryRecord) -> FrameResult:
        """As a synchronous frame_process, but only the features that can show in the frame:
        FrameResult(accepted, overlay, report) with overlay a VisibleOverlay (positions in
        frame_process's collections and their exact pixels), None when refused or when the
        pose failed the check. Never snaps, writes no diagnostic line. Synchronous mode only."""
    def last_frame(self) -> FrameReport:
        """The last frame's report: in the result callback the frame it reports, elsewhere
        the last frame_process or push_frame call's."""
    def set_result_callback(self, callback: Optional[ArResultCallback]) -> None:
        """Callback of the worker, once per processed frame, with the frame's FrameReport
        last; exceptions go to sys.unraisablehook. Before start or between frames."""
    def set_zone_widths(self, width_a: int, width_b: int) -> bool:
        """Zone widths in units of 1e-5 degrees (about a metre); rebuilds the zones if the sum
        is positive. True."""
    def locate_targets(
        self, boxes: BoxesArgument, width: int, height: int, telemetry: TelemetryRecord
    ) -> TargetLocations:
        """Ground position and zone of each (N, 4) box of a width x height frame."""
    def __enter__(self) -> "ArEngine": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool:
        """Stops the engine; lets an exception pass (False)."""

class MarkerEngine:
    """Places geodetic markers into video frames and locates pixels (see create_marker_engine).

    Markers: points an (N, 3) float64 array, lines_a and lines_b sequences of
    (M, 3) float64 arrays, each row longitude (degrees), latitude (degrees),
    height (metres). Lists are converted with numpy.asarray; arrays of another
    dtype raise TypeError, of another shape ValueError. Leaving its ``with``
    block stops it. From the result callback no call waits: compute_markers and
    locate_pixel raise RuntimeError while another thread is in input_data, stop
    or start; input_data, start and set_result_callback raise RuntimeError.
    """

    def __init__(self, settings_path: PathArgument) -> None: ...
    def locate_pixel(
        self, width: int, height: int, telemetry: TelemetryRecord, pixel: Union[Tuple[int, int], npt.ArrayLike]
    ) -> npt.NDArray[np.float64]:
        """(3,) float64 ground point (longitude, latitude degrees; height metres) of pixel
        (column, row) on the plane 50 m above the ground height; NaN above the horizon."""
    def input_data(
        self,
        width: int,
        height: int,
        telemetry: TelemetryRecord,
        points: npt.ArrayLike,
        lines_a: Sequence[npt.ArrayLike],
        lines_b: Sequence[npt.ArrayLike],
        data: Any = None,
    ) -> bool:
        """Queues the markers for the worker; False after stop until the next start."""
    def compute_markers(
        self,
        width: int,
        height: int,
        telemetry: TelemetryRecord,
        points: npt.ArrayLike,
        lines_a: Sequence[npt.ArrayLike],
        lines_b: Sequence[npt.ArrayLike],
    ) -> MarkerPixels:
        """The markers' pixels in a width x height frame, computed on the library's pool."""
    def start(self) -> bool:
        """Starts the worker. True."""
    def stop(self) -> bool:
        """Refuses further input, ends the worker after its current input (from the result
        callback: after the callback). True."""
    def set_result_callback(self, callback: Optional[MarkerResultCallback]) -> None:
        """Callback of the worker after each computed input; exceptions go to
        sys.unraisablehook. While no worker runs."""
    def __enter__(self) -> "MarkerEngine": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> bool:
        """Stops the engine; lets an exception pass (False)."""

def create_2d_ar_engine(vector_url: PathArgument, settings_file: SettingsArgument) -> ArEngine:
    """A 2D AR engine for a vector dataset (any name GDAL opens) and a camera: a settings
    file's path or a CameraSettings. FileNotFoundError when a named file does not exist, OSError when one
    cannot be opened, ValueError when one holds what the library refuses."""

def create_marker_engine(settings_path: SettingsArgument) -> MarkerEngine:
    """A marker engine for a camera: a settings file's path or a CameraSettings. FileNotFoundError, OSError or
    ValueError as create_2d_ar_engine."""

def set_diagnostics(target: str) -> None:
    """'stdout' (the library's default), 'logging' (DEBUG records on the logger
    'qv_ar_engine') or 'silent', through the library's diagnostic sink (std::cout is
    left alone). Any time."""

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
    reserved 'out of range' value (its tag is then in out_of_range)."""

    timestamp: Optional[int]
    """tag 2, microseconds since 1970 (UTC)"""
    platform_heading: Optional[float]
    """tag 5, degrees clockwise from true north, 0..360"""
    platform_pitch: Optional[float]
    """tag 6, degrees, nose up positive, -20..20"""
    platform_roll: Optional[float]
    """tag 7, degrees, right wing down positive, -50..50"""
    sensor_latitude: Optional[float]
    """tag 13, degrees, -90..90"""
    sensor_longitude: Optional[float]
    """tag 14, degrees, -180..180"""
    sensor_true_altitude: Optional[float]
    """tag 15, metres above mean sea level, -900..19000"""
    horizontal_field_of_view: Optional[float]
    """tag 16, degrees, 0..180"""
    vertical_field_of_view: Optional[float]
    """tag 17, degrees, 0..180"""
    sensor_relative_azimuth: Optional[float]
    """tag 18, degrees clockwise from the platform's nose, 0..360"""
    sensor_relative_elevation: Optional[float]
    """tag 19, degrees, up positive, -180..180"""
    sensor_relative_roll: Optional[float]
    """tag 20, degrees, 0..360"""
    slant_range: Optional[float]
    """tag 21, metres from the sensor to the frame centre"""
    frame_center_latitude: Optional[float]
    """tag 23, degrees"""
    frame_center_longitude: Optional[float]
    """tag 24, degrees"""
    frame_center_elevation: Optional[float]
    """tag 25, metres above mean sea level"""
    version: Optional[int]
    """tag 65"""
    sensor_ellipsoid_height: Optional[float]
    """tag 75, metres above the WGS 84 ellipsoid"""
    frame_center_ellipsoid_height: Optional[float]
    """tag 78, metres above the WGS 84 ellipsoid"""
    platform_pitch_full_range: Optional[float]
    """tag 90, degrees, -90..90"""
    platform_roll_full_range: Optional[float]
    """tag 91, degrees, -90..90"""
    out_of_range: List[int]
    """tags that held the reserved 'out of range' value (a copy: assign a new list to change it)"""
    def __init__(self) -> None: ...

class DecodeStatus(enum.IntEnum):
    """The outcome of decoding one packet."""

    OK = 0
    TRUNCATED = 1
    """the buffer ends before the packet, an item or a length does"""
    WRONG_KEY = 2
    """the buffer does not start with UAS_DATALINK_KEY"""
    BAD_LENGTH = 3
    """an indefinite or over-long length, or a tag of more than four bytes"""
    BAD_ITEM = 4
    """a known item of the wrong length"""
    NO_CHECKSUM = 5
    """the last item is not a two-byte checksum item"""
    BAD_CHECKSUM = 6
    """the checksum disagrees with the packet's bytes"""

class DecodedPacket(NamedTuple):
    status: DecodeStatus
    set: Optional[UasDatalinkSet]
    """the decoded set when status is OK"""
    size: int
    """bytes of the whole packet when status is OK, else 0"""

class BufferScan(NamedTuple):
    sets: List[UasDatalinkSet]
    """the packets that decoded, in buffer order"""
    rejected: int
    """packets that began with the key but were refused"""
    other_bytes: int
    """bytes outside any decoded packet"""

def decode_uas_datalink_set(data: BytesLike) -> DecodedPacket:
    """Decodes the packet at the start of data (more packets may follow)."""

def scan_uas_datalink_sets(data: BytesLike) -> BufferScan:
    """Every packet in data, in order."""

def klv_checksum(data: BytesLike) -> int:
    """The 16-bit running checksum of data (even offsets as the high byte)."""

def encode_uas_datalink_set(set: UasDatalinkSet) -> bytes:
    """One packet: the present items in tag order, then the checksum."""

def to_telemetry_record(set: UasDatalinkSet) -> Optional[TelemetryRecord]:
    """The library's record for a decoded set (heights above mean sea level); None when
    the set cannot place the frame."""

class RecordHeights(enum.IntEnum):
    """Where a converted record's altitude and ground height come from."""

    MEAN_SEA_LEVEL = 0
    """items 15 and 25, as they stand"""
    FROM_ELLIPSOID = 1
    """items 75 and 78, brought to mean sea level with the EGM96 geoid"""
    ELLIPSOID_KEPT = 2
    """items 75 and 78 as they stand: the geoid grid was not found"""

class TelemetryConversion(NamedTuple):
    """A set's conversion into a record."""

    record: Optional[TelemetryRecord]
    """to_telemetry_record's record; None when the set cannot place the frame"""
    heights: RecordHeights
    """where the record's heights come from (meaningful when there is a record)"""

def convert_telemetry(set: UasDatalinkSet) -> TelemetryConversion:
    """to_telemetry_record's record and where its heights come from."""

# The ground footprint of a frame, and a dataset's vertices.

class RayOutcome(enum.IntEnum):
    """How a ray from the camera ended."""

    GROUND = 0
    """met the ground (plane or elevation model)"""
    NEVER_DESCENDS = 1
    """at or above the horizon, or never down to the ground's heights"""
    LEAVES_MODEL = 2
    """left the elevation model before meeting it"""
    NO_DATA = 3
    """crossed a cell of the elevation model without height"""
    CAMERA_BELOW_GROUND = 4
    """the camera is below the ground: no ray of the frame meets it"""

RAY_GROUND: RayOutcome
"""RayOutcome.GROUND"""
RAY_NEVER_DESCENDS: RayOutcome
"""RayOutcome.NEVER_DESCENDS"""
RAY_LEAVES_MODEL: RayOutcome
"""RayOutcome.LEAVES_MODEL"""
RAY_NO_DATA: RayOutcome
"""RayOutcome.NO_DATA"""
RAY_CAMERA_BELOW_GROUND: RayOutcome
"""RayOutcome.CAMERA_BELOW_GROUND"""

class FrameFootprint(NamedTuple):
    outline: VertexArray
    """(N, 3) float64 closed polygon of the image border in image order: longitude, latitude
    (degrees), height above mean sea level (metres); empty when no ground is in view."""
    outcomes: npt.NDArray[np.int32]
    """(N,) int32 RayOutcome value of each vertex's ray."""
    clipped: npt.NDArray[np.bool_]
    """(N,) bool: vertices of the cuts (horizon, maximum range, missed model)."""
    centre: npt.NDArray[np.float64]
    """(3,) float64 ground point of the frame centre; NaN when its ray misses the ground."""
    centre_outcome: RayOutcome
    """how the centre's ray ended"""
    centre_pixel: npt.NDArray[np.float64]
    """(2,) float64 (u to the right, v downwards, pixels; the top-left pixel's centre at
    (0.5, 0.5)): where the camera's optical axis meets the frame, the image position of
    centre."""

class FootprintCalculator:
    """Footprints for the camera of a settings file (plane 50 m above the ground height,
    or the elevation model the file names). Each call advances its own smoothing."""

    RAYS_PER_EDGE: int
    DEFAULT_MAXIMUM_RANGE: float
    def __init__(self, settings_path: PathArgument, maximum_range: float = 10000.0) -> None:
        """maximum_range: metres, horizontal, from the point below the camera."""
    def footprint(self, width: int, height: int, telemetry: TelemetryRecord) -> FrameFootprint:
        """The footprint of a width x height frame."""
    def has_elevation_model(self) -> bool:
        """Whether the settings file named an elevation model."""

class DatasetVertices(NamedTuple):
    points: VertexArray
    """(N, 3) float64 points and members of multi-points."""
    line_strings: List[VertexArray]
    """(M, 3) float64 per line string."""
    rings: List[VertexArray]
    """(M, 3) float64 per polygon ring, exterior ring first."""

def read_dataset_vertices(
    path: PathArgument, height_offset: float = 0.0, settings_path: Optional[PathArgument] = None
) -> DatasetVertices:
    """A dataset's vertices as the 2D AR engine reads them (longitude, latitude degrees;
    height metres, height_offset added), ready as marker lists; with settings_path laid on
    its elevation model."""

# Every item of a UAS Datalink packet, the security set and the video's own
# moving-target detections (VMTI).

from typing import Iterable

class ItemFormat(enum.IntEnum):
    """How an item's bytes become its value."""

    CHECKSUM = 0
    TIMESTAMP = 1
    TEXT = 2
    UNSIGNED_MAPPED = 3
    SIGNED_MAPPED = 4
    IMAPB = 5
    UNSIGNED = 6
    SIGNED = 7
    BYTES = 8
    LOCAL_SET = 9
    UAS_ITEM_SET = 10
    SECURITY_SET = 11
    VMTI_SET = 12
    FRAME_RATE_PACK = 13

class ItemState(enum.IntEnum):
    """What an item's bytes came to."""

    VALUE = 0
    OUT_OF_RANGE = 1
    """the reserved 'out of range' value"""
    MALFORMED = 2
    """bytes that do not fit the item's format (kept as the value)"""
    UNKNOWN = 3
    """a tag the registry does not define (bytes kept as the value)"""

class Classification(enum.IntEnum):
    """The classifications of the security set."""

    UNCLASSIFIED = 1
    RESTRICTED = 2
    CONFIDENTIAL = 3
    SECRET = 4
    TOP_SECRET = 5

class RawItem(NamedTuple):
    tag: int
    value: bytes

class CornerPoint(NamedTuple):
    latitude: float
    """degrees (WGS 84)"""
    longitude: float
    """degrees (WGS 84)"""

class ItemDefinition:
    @property
    def tag(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def format(self) -> ItemFormat: ...
    @property
    def length(self) -> int:
        """bytes (for variable items the length the encoder writes)"""
    @property
    def variable(self) -> bool: ...
    @property
    def minimum(self) -> float: ...
    @property
    def maximum(self) -> float: ...
    @property
    def unit(self) -> str: ...
    def step(self, length: int = 0) -> float:
        """The change of value one integer step of the mapping makes; 1 for integers, 0 otherwise."""

KlvValue = Union[float, int, str, bytes, List[RawItem], List["KlvItem"], "SecuritySet", "VmtiSet", None]

class KlvItem:
    def __init__(self, tag: int, value: Any) -> None:
        """The item as a packet will carry it; ValueError for a value it cannot hold."""
    @staticmethod
    def out_of_range(tag: int) -> KlvItem:
        """A signed mapped or IMAPB item holding its reserved 'out of range' value."""
    @property
    def tag(self) -> int: ...
    @property
    def name(self) -> Optional[str]: ...
    @property
    def definition(self) -> Optional[ItemDefinition]: ...
    @property
    def state(self) -> ItemState: ...
    @property
    def unit(self) -> str: ...
    @property
    def value(self) -> KlvValue:
        """engineering units, int, str, nested sets; raw bytes when MALFORMED or UNKNOWN; None when OUT_OF_RANGE"""
    @property
    def raw(self) -> bytes: ...

class SecuritySet:
    def __init__(self, **kwargs: Any) -> None: ...
    classification: Optional[Union[Classification, int]]
    country_coding_method: Optional[int]
    classifying_country: Optional[str]
    sci_shi_information: List[str]
    caveats: Optional[str]
    releasing_instructions: Optional[str]
    classified_by: Optional[str]
    derived_from: Optional[str]
    classification_reason: Optional[str]
    declassification_date: Optional[str]
    marking_system: Optional[str]
    object_country_coding_method: Optional[int]
    object_country_codes: Optional[str]
    classification_comments: Optional[str]
    stream_id: Optional[int]
    transport_stream_id: Optional[int]
    item_designator_id: bytes
    version: Optional[int]
    country_coding_method_version_date: Optional[str]
    object_country_coding_method_version_date: Optional[str]
    other_items: List[RawItem]
    @property
    def marking(self) -> str:
        """e.g. 'SECRET//REL TO USA GBR'; empty without a defined classification"""

class VmtiLocation(NamedTuple):
    latitude: float
    """degrees (WGS 84)"""
    longitude: float
    """degrees (WGS 84)"""
    height_above_ellipsoid: float
    """metres"""

class PixelBox(NamedTuple):
    left: float
    top: float
    right: float
    bottom: float

class PixelPosition(NamedTuple):
    row: int
    column: int

class VideoTarget(NamedTuple):
    id: int
    box: Optional[PixelBox]
    centroid: Optional[Tuple[float, float]]
    confidence: Optional[int]
    priority: Optional[int]
    location: Optional[VmtiLocation]

class VmtiTarget:
    def __init__(self, **kwargs: Any) -> None: ...
    id: int
    centroid: Optional[int]
    boundary_top_left: Optional[int]
    boundary_bottom_right: Optional[int]
    priority: Optional[int]
    confidence: Optional[int]
    history: Optional[int]
    percentage_of_pixels: Optional[int]
    color: Optional[int]
    intensity: Optional[int]
    location_latitude_offset: Optional[float]
    location_longitude_offset: Optional[float]
    height: Optional[float]
    box_top_left_latitude_offset: Optional[float]
    box_top_left_longitude_offset: Optional[float]
    box_bottom_right_latitude_offset: Optional[float]
    box_bottom_right_longitude_offset: Optional[float]
    location: Optional[VmtiLocation]
    centroid_row: Optional[int]
    centroid_column: Optional[int]
    other_items: List[RawItem]

class VmtiSet:
    def __init__(self, **kwargs: Any) -> None: ...
    timestamp: Optional[int]
    system_name: Optional[str]
    version: Optional[int]
    total_targets: Optional[int]
    reported_targets: Optional[int]
    frame_number: Optional[int]
    frame_width: Optional[int]
    frame_height: Optional[int]
    source_sensor: Optional[str]
    horizontal_field_of_view: Optional[float]
    vertical_field_of_view: Optional[float]
    miis_id: bytes
    targets: List[VmtiTarget]
    other_items: List[RawItem]
    def targets_in_video(self, video_width: float, video_height: float) -> List[VideoTarget]:
        """Every target placed in a video frame of that size (scaled from the set's frame size)."""

class UasDatalinkItems:
    @property
    def items(self) -> List[KlvItem]: ...
    def find(self, tag: int) -> Optional[KlvItem]: ...
    def number(self, tag: int) -> Optional[float]: ...
    @property
    def security(self) -> Optional[SecuritySet]: ...
    @property
    def vmti(self) -> Optional[VmtiSet]: ...
    @property
    def offset_corners(self) -> Optional[Tuple[CornerPoint, CornerPoint, CornerPoint, CornerPoint]]: ...
    @property
    def full_corners(self) -> Optional[Tuple[CornerPoint, CornerPoint, CornerPoint, CornerPoint]]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, tag: int) -> KlvItem: ...
    def __contains__(self, tag: int) -> bool: ...
    def __iter__(self) -> Iterator[KlvItem]: ...

class DecodedItems(NamedTuple):
    status: DecodeStatus
    items: Optional[UasDatalinkItems]
    """every item when status is OK"""
    size: int
    """bytes of the whole packet when status is OK, else 0"""

class DecodedVmtiPacket(NamedTuple):
    status: DecodeStatus
    set: Optional[VmtiSet]
    size: int

class VmtiScan(NamedTuple):
    sets: List[VmtiSet]
    rejected: int
    other_bytes: int

VMTI_KEY: bytes
"""The 16-byte key of a VMTI packet of its own."""

def uas_item_definitions() -> List[ItemDefinition]:
    """The registry, tags 1 to 143 in order."""

def find_uas_item_definition(tag: int) -> Optional[ItemDefinition]: ...
def decode_uas_datalink_items(data: BytesLike) -> DecodedItems:
    """Every item of the packet at the start of data."""

def decode_uas_item(tag: int, value: BytesLike) -> KlvItem: ...
def encode_uas_datalink_items(items: Iterable[Union[KlvItem, Tuple[int, Any]]]) -> bytes:
    """One packet of the items in order, then the checksum."""

def security_classification_name(classification: int) -> str: ...
def decode_security_set(data: BytesLike) -> Optional[SecuritySet]: ...
def encode_security_set(security: SecuritySet) -> bytes: ...
def pixel_of_number(pixel_number: int, frame_width: int) -> PixelPosition: ...
def pixel_number_of(row: int, column: int, frame_width: int) -> int: ...
def vmti_target_box(target: VmtiTarget, set: VmtiSet, video_width: float, video_height: float) -> Optional[PixelBox]: ...
def vmti_target_centroid(
    target: VmtiTarget, set: VmtiSet, video_width: float, video_height: float
) -> Optional[Tuple[float, float]]: ...
def decode_vmti_set(data: BytesLike) -> Optional[VmtiSet]: ...
def encode_vmti_set(set: VmtiSet) -> bytes: ...
def decode_vmti_packet(data: BytesLike) -> DecodedVmtiPacket: ...
def encode_vmti_packet(set: VmtiSet) -> bytes: ...
def scan_vmti_packets(data: BytesLike) -> VmtiScan: ...
