"""The KLV telemetry that aerial video carries: UAS Datalink Local Set packets
(the library's qvar::klv functions), their decoding into engineering units,
their encoding, and the conversion of a decoded set into a TelemetryRecord
(``convert_telemetry`` also says whether its heights are above mean sea level
or had to stay ellipsoid heights).

Data may be any contiguous bytes-like object: bytes, bytearray, memoryview or
a uint8 NumPy array. Angles are degrees, positions degrees (WGS 84), heights
and distances metres.
"""

from ._core import (
    UAS_DATALINK_KEY,
    BufferScan,
    DecodedPacket,
    DecodeStatus,
    RecordHeights,
    TelemetryConversion,
    UasDatalinkSet,
    convert_telemetry,
    decode_uas_datalink_set,
    encode_uas_datalink_set,
    klv_checksum,
    scan_uas_datalink_sets,
    to_telemetry_record,
)

__all__ = [
    "UAS_DATALINK_KEY",
    "BufferScan",
    "DecodedPacket",
    "DecodeStatus",
    "RecordHeights",
    "TelemetryConversion",
    "UasDatalinkSet",
    "convert_telemetry",
    "decode_uas_datalink_set",
    "encode_uas_datalink_set",
    "klv_checksum",
    "scan_uas_datalink_sets",
    "to_telemetry_record",
]
