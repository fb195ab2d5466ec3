"""The KLV telemetry that aerial video carries: UAS Datalink Local Set packets
(the library's qvar::klv functions), their decoding into engineering units,
their encoding, and the conversion of a decoded set into a TelemetryRecord
(``convert_telemetry`` also says whether its heights are above mean sea level
or had to stay ellipsoid heights).

Beyond the telemetry record's items: every item of a packet by the registry
(decode_uas_datalink_items, KlvItem, uas_item_definitions), the four corner
points, the security set with the marking a display shows (SecuritySet), the
video's own moving-target detections (VmtiSet, VmtiTarget, nested in a packet
or in packets of their own) and encoders for each, so that a host can write
test packets.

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

from ._core import (
    VMTI_KEY,
    Classification,
    CornerPoint,
    DecodedItems,
    DecodedVmtiPacket,
    ItemDefinition,
    ItemFormat,
    ItemState,
    KlvItem,
    PixelBox,
    PixelPosition,
    RawItem,
    SecuritySet,
    UasDatalinkItems,
    VideoTarget,
    VmtiLocation,
    VmtiScan,
    VmtiSet,
    VmtiTarget,
    decode_security_set,
    decode_uas_datalink_items,
    decode_uas_item,
    decode_vmti_packet,
    decode_vmti_set,
    encode_security_set,
    encode_uas_datalink_items,
    encode_vmti_packet,
    encode_vmti_set,
    find_uas_item_definition,
    pixel_number_of,
    pixel_of_number,
    scan_vmti_packets,
    security_classification_name,
    uas_item_definitions,
    vmti_target_box,
    vmti_target_centroid,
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
    "VMTI_KEY",
    "Classification",
    "CornerPoint",
    "DecodedItems",
    "DecodedVmtiPacket",
    "ItemDefinition",
    "ItemFormat",
    "ItemState",
    "KlvItem",
    "PixelBox",
    "PixelPosition",
    "RawItem",
    "SecuritySet",
    "UasDatalinkItems",
    "VideoTarget",
    "VmtiLocation",
    "VmtiScan",
    "VmtiSet",
    "VmtiTarget",
    "decode_security_set",
    "decode_uas_datalink_items",
    "decode_uas_item",
    "decode_vmti_packet",
    "decode_vmti_set",
    "encode_security_set",
    "encode_uas_datalink_items",
    "encode_vmti_packet",
    "encode_vmti_set",
    "find_uas_item_definition",
    "pixel_number_of",
    "pixel_of_number",
    "scan_vmti_packets",
    "security_classification_name",
    "uas_item_definitions",
    "vmti_target_box",
    "vmti_target_centroid",
]
