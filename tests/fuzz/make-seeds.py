#!/usr/bin/env python3
"""Writes the structured seed inputs of the Telemetry and Markers fuzz targets
(tests/fuzz/corpus/<target>/), the WkbGeometry seeds whose coordinates
matter to the last bit, the Klv packets and the Vmti sets. The layouts are described at the top of
TelemetryFuzzer.cpp and MarkersFuzzer.cpp. Run it again after changing them."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def record(yaw=0, pitch=0, roll=0, lat=470000000, lon=80000000, alt=30000, fov=10472,
           gyaw=0, gpitch=-15708, groll=0, ground=0, junk=0):
    b = bytearray([junk] * 46)
    struct.pack_into('<hhhiiiH', b, 0, yaw, pitch, roll, lat, lon, alt, fov)
    struct.pack_into('<hhh', b, 30, gyaw, gpitch, groll)
    struct.pack_into('<h', b, 44, ground)
    return bytes(b)


def frame(rec, w=1920, h=1080):
    return rec + struct.pack('<ii', w, h)


def boxes(*rects):
    return bytes([len(rects)]) + b''.join(struct.pack('<iiii', *r) for r in rects)


def write(target, name, data):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# Telemetry: operation byte, then its arguments.
nadir = record()
tilted = record(yaw=12000, gpitch=-9000, gyaw=3000, alt=50000)
banked = record(roll=1746, gyaw=523)
south = record(yaw=31415, gpitch=-12000)
extreme = record(yaw=-32768, pitch=32767, roll=-32768, lat=-2147483648, lon=2147483647,
                 alt=-2147483648, fov=65535, gyaw=32767, gpitch=-32768, groll=32767, ground=-32768)
write('Telemetry', 'frames', b''.join(b'\x00' + frame(r) for r in (nadir, tilted, banked, south)))
write('Telemetry', 'snapping',
      b'\x03' + struct.pack('<hh', 5, 10) +
      b'\x01' + boxes((950, 530, 20, 20), (100, 100, 0, 0)) +
      b'\x00' + frame(nadir) + b'\x00' + frame(tilted))
write('Telemetry', 'locate',
      b'\x03' + struct.pack('<hh', 20, 0) +
      b'\x02' + boxes((959, 539, 0, 0), (0, 0, 1920, 1080), (-5, -5, 10, 10)) + frame(nadir) +
      b'\x02' + boxes((10, 10, 5, 5)) + frame(record(gpitch=0)))
write('Telemetry', 'markers',
      b'\x04' + frame(nadir) + b'\x04' + frame(tilted, 640, 480) +
      b'\x05' + frame(nadir) + struct.pack('<ii', 960, 540) +
      b'\x05' + frame(record(gpitch=0)) + struct.pack('<ii', 0, 0))
write('Telemetry', 'odd-sizes',
      b'\x00' + frame(nadir, 0, 0) + b'\x00' + frame(nadir, -1920, 1080) +
      b'\x00' + frame(nadir, 65536, 65536) + b'\x04' + frame(nadir, 2147483647, -2147483648) +
      b'\x07' + frame(nadir))
write('Telemetry', 'extreme',
      b'\x06\x01' + b'\x01' + boxes((2147483647, 2147483647, 2147483647, 2147483647)) +
      b'\x00' + frame(extreme) + b'\x02' + boxes((-2147483648, 0, -1, 2147483647)) + frame(extreme) +
      b'\x04' + frame(extreme) + b'\x03' + struct.pack('<hh', 32767, -32768))


# Markers: telemetry, frame size, lists.
def near(step):
    return b'\x04' + struct.pack('<h', step)


def vertex(x, y, z):
    return x + y + z


def raw(value):
    return b'\x03' + struct.pack('<d', value)


NAN, INF, NINF, ZERO = b'\x00', b'\x01', b'\x02', b'\x05'
nadir_camera = b'\x00' + struct.pack('<i', 15000) + struct.pack('<ii', 1921, 1081)
points12 = bytes([12]) + b''.join(vertex(near(10 * i - 60), near(5 * (i % 4)), near(i % 3)) for i in range(12))
line = lambda n: bytes([n]) + b''.join(vertex(near(20 * k - 40), near(3 * k), ZERO) for k in range(n))
write('Markers', 'four-parts', nadir_camera + points12 + b'\x02' + line(5) + line(2) + b'\x01' + line(4))
write('Markers', 'empty', nadir_camera + b'\x00\x00\x00')
write('Markers', 'non-finite',
      nadir_camera + b'\x04' + vertex(NAN, near(0), ZERO) + vertex(INF, NINF, ZERO) +
      vertex(near(0), near(0), NAN) + vertex(b'\x07\x00', b'\x07\x01', b'\x06') +
      b'\x01' + bytes([3]) + vertex(near(0), near(0), ZERO) + vertex(NAN, NAN, NAN) +
      vertex(near(10), near(10), ZERO) + b'\x00')
write('Markers', 'behind-camera',
      nadir_camera + b'\x01' + vertex(near(0), near(0), raw(500.0)) +
      b'\x01' + bytes([3]) + vertex(near(-50), near(0), raw(400.0)) + vertex(near(0), near(0), ZERO) +
      vertex(near(50), near(0), raw(400.0)) + b'\x00')
write('Markers', 'raw-telemetry',
      b'\x01' + record(yaw=20000, gpitch=-10000, alt=100000) + struct.pack('<ii', 640, 480) +
      points12 + b'\x00\x01' + line(6))
write('Markers', 'far-away',
      nadir_camera + b'\x02' + vertex(raw(-171.5), raw(-33.9), raw(10.0)) + vertex(raw(180.0), raw(90.0), ZERO) +
      b'\x01' + bytes([2]) + vertex(raw(179.99), raw(0.0), ZERO) + vertex(raw(-179.99), raw(0.0), ZERO) + b'\x00')


# WkbGeometry: little-endian WKB. Finite vertices whose distance overflows
# (9e307 - -9e307 is beyond the largest double): a two-point line (41 bytes)
# and a polygon of one such ring.
def wkb_line(*points):
    return struct.pack('<BII', 1, 2, len(points)) + b''.join(struct.pack('<dd', *p) for p in points)


def wkb_polygon(*points):
    return struct.pack('<BIII', 1, 3, 1, len(points)) + b''.join(struct.pack('<dd', *p) for p in points)


write('WkbGeometry', 'extent-overflow-line.wkb', wkb_line((9e307, 0.0), (-9e307, 0.0)))
write('WkbGeometry', 'extent-overflow-ring.wkb',
      wkb_polygon((9e307, 0.0), (-9e307, 0.0), (0.0, 1.0), (9e307, 0.0)))


# Klv: UAS Datalink Local Set packets as a video's KLV data packets carry them.
KLV_KEY = bytes([0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01, 0x0E, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00])


def ber_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(body)]) + body


def klv_checksum(data):
    total = 0
    for i, b in enumerate(data):
        total = (total + (b << 8 if i % 2 == 0 else b)) & 0xFFFF
    return total


def klv_packet(items):
    body = b''.join(tag + ber_length(len(value)) + value for tag, value in items)
    head = KLV_KEY + ber_length(len(body) + 4) + body + b'\x01\x02'
    return head + struct.pack('>H', klv_checksum(head))


typical = [(b'\x02', struct.pack('>Q', 1700000000000000)), (b'\x41', b'\x11'), (b'\x05', b'\x71\xC2'),
           (b'\x06', b'\xFD\x3D'), (b'\x07', b'\x08\xB8'), (b'\x0D', b'\x55\x95\xB6\x6D'),
           (b'\x0E', b'\x5B\x53\x60\xC4'), (b'\x0F', b'\xC2\x21'), (b'\x10', b'\xCD\x9C'), (b'\x11', b'\xD9\x17'),
           (b'\x12', b'\x72\x4A\x0A\x20'), (b'\x13', b'\x87\xF8\x4B\x86'), (b'\x14', b'\x7D\xC5\x5E\xCE'),
           (b'\x15', b'\x03\x83\x09\x26'), (b'\x17', b'\xF1\x01\xA2\x29'), (b'\x18', b'\x14\xBC\x08\x2B'),
           (b'\x19', b'\x34\xF3'), (b'\x4B', b'\x34\xF3'), (b'\x4E', b'\x2E\x10'),
           (b'\x5A', b'\xF8\x23\x47\x1F'), (b'\x5B', b'\x08\xB8\x00\x00')]
write('Klv', 'typical', klv_packet(typical))
write('Klv', 'two-with-other-set',
      klv_packet(typical[:6]) + KLV_KEY[:12] + b'\x02\x00\x00\x00\x03\xAA\xBB\xCC' + klv_packet(typical[6:]))
write('Klv', 'reserved-and-unknown',
      klv_packet([(b'\x06', b'\x80\x00'), (b'\x13', b'\x80\x00\x00\x00'), (b'\x81\x48', b'\x01\x02'),
                  (b'\x03', b'MISSION'), (b'\x05', b'\xFF\xFF')]))
long_form = KLV_KEY + b'\x82\x00\x0A' + b'\x05\x81\x02\x71\xC2' + b'\x01\x02'
write('Klv', 'long-lengths', long_form + struct.pack('>H', klv_checksum(long_form)))
write('Klv', 'truncated', klv_packet(typical)[:40])


# Vmti: VMTI local sets, as packets of their own and as the value of a UAS
# Datalink packet's item 74.
VMTI_KEY = bytes([0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01, 0x01, 0x0E, 0x01, 0x03, 0x03, 0x06, 0x00, 0x00, 0x00])


def ber_oid(n):
    groups = [n & 0x7F]
    n >>= 7
    while n:
        groups.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(groups))


def item(tag, value):
    return ber_oid(tag) + ber_length(len(value)) + value


def uint(n, size=None):
    size = size or max(1, (n.bit_length() + 7) // 8)
    return n.to_bytes(size, 'big')


def vtarget(target_id, items):
    pack = ber_oid(target_id) + b''.join(item(tag, value) for tag, value in items)
    return ber_length(len(pack)) + pack


def pixel(row, column, width):
    return column + (row - 1) * width


def vmti_set(width, height, targets, extra=b''):
    body = item(3, b'EO') + item(4, uint(5, 2)) + item(5, uint(len(targets))) + item(6, uint(len(targets)))
    body += item(8, uint(width)) + item(9, uint(height))
    body += item(101, b''.join(targets)) + extra
    return body


def vmti_packet(body):
    head = VMTI_KEY + ber_length(len(body) + 4) + body + b'\x01\x02'
    return head + struct.pack('>H', klv_checksum(head))


location = struct.pack('>IIH', 90 << 23, 180 << 22, 900)  # 0, 0, 0 m in IMAPB(-90, 90, 4) etc.
boxed = [vtarget(1 + i, [(1, uint(pixel(120 + 10 * i, 240 + 20 * i, 1280))),
                         (2, uint(pixel(100 + 10 * i, 200 + 20 * i, 1280))),
                         (3, uint(pixel(140 + 10 * i, 280 + 20 * i, 1280))),
                         (4, b'\x01'), (5, bytes([60 + i])), (17, location)]) for i in range(4)]
by_row = [vtarget(300, [(19, uint(400)), (20, uint(600)), (5, b'\x50')])]
write('Vmti', 'packet', vmti_packet(vmti_set(1280, 720, boxed)))
write('Vmti', 'row-column', vmti_packet(vmti_set(1920, 1080, by_row, item(102, b'\x01\x02'))))
write('Vmti', 'nested-value', vmti_set(640, 480, boxed[:2]))
write('Vmti', 'two-packets', vmti_packet(vmti_set(1280, 720, boxed[:1])) + b'\x00' +
      vmti_packet(vmti_set(1280, 720, boxed[1:])))
write('Vmti', 'truncated', vmti_packet(vmti_set(1280, 720, boxed))[:60])
write('Vmti', 'long-lengths', vmti_packet(item(8, uint(1280)) + b'\x65\x82\x00\x06' + b'\x05\x01\x01\x01\x05\x01'))
