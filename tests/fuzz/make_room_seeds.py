"""Writes the room-file fuzzer's seeds from the test set the build draws (<build>/stage/room0):
its three JSON files, its smallest stage plate, the body sprite, a light sprite as haze and the
small plan plate as etch, joined as RoomFilesFuzz.cpp reads them. Three more hold pictures made to
stall a decoder: a progressive JPEG plate of thousands of empty scans, a PNG haze whose rows are
followed by 200 MB of deflated zeros, and arithmetic-coded JPEGs as plate (sequential) and haze
(progressive), made from the test set's plates by jpegtran (Debian package libjpeg-turbo-progs).

    make_room_seeds.py <build>/stage/room0 tests/fuzz/room-corpus
"""
import json
import pathlib
import struct
import subprocess
import sys
import zlib

room, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
SEPARATOR = b"\n--room-file--\n"

cameras = json.loads((room / "cameras.json").read_text())
for view in cameras["cameras"].values():
    smallest = min(view["resolutions"], key=lambda r: r["w"])
    view["resolutions"] = [dict(smallest, plate="plate")]
sprites = json.loads((room / "sprites.json").read_text())
for entry in sprites["sprites"]:
    entry["file"] = entry["file"].replace("_256.png", "_512.png")
texts = [json.dumps(cameras, indent=1).encode(), json.dumps(sprites, indent=1).encode(), (room / "style.json").read_bytes()]
pictures = [(room / n).read_bytes() for n in ("stage_320.jpg", "source_stage_off_256.png", "source_stage_reflect_256.png", "plan_320.jpg")]
# The smallest transparent GIF: one pixel.
gif = bytes([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, 0x21, 0xf9, 4, 1, 0, 0, 0,
             0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b])



def jpeg_segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def jpeg_scan_bomb(w, h, ac_scans):
    """A progressive grey JPEG: a DC scan, then empty AC scans (each walks every block)."""
    one_code = bytes([1]) + bytes(15)
    out = b"\xff\xd8" + jpeg_segment(0xDB, bytes(1) + bytes([1]) * 64)
    out += jpeg_segment(0xC2, bytes([8]) + struct.pack(">HH", h, w) + bytes([1, 1, 0x11, 0]))
    out += jpeg_segment(0xC4, bytes([0x00]) + one_code + bytes([0x00]))
    out += jpeg_segment(0xC4, bytes([0x10]) + one_code + bytes([0xE0]))
    blocks = ((w + 7) // 8) * ((h + 7) // 8)

    def scan(ss, se, bits):
        data = bytes(bits // 8) + (bytes([0xFF >> (bits % 8)]) if bits % 8 else b"")
        return jpeg_segment(0xDA, bytes([1, 1, 0, ss, se, 0])) + data

    out += scan(0, 0, blocks)
    out += scan(1, 63, ((blocks + 16383) // 16384) * 15) * ac_scans
    return out + b"\xff\xd9"


def arithmetic(jpeg, progressive=False):
    """The same picture, its coefficients untouched, arithmetic-coded."""
    command = ["jpegtran", "-arithmetic"] + (["-progressive"] if progressive else [])
    return subprocess.run(command, input=jpeg, capture_output=True, check=True).stdout


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_trailing_bomb(w, h, trailing):
    """A transparent RGBA PNG whose zlib stream goes on after the rows with `trailing` zeros."""
    z = zlib.compressobj(9)
    idat = z.compress(bytes((w * 4 + 1) * h)) + z.flush(zlib.Z_SYNC_FLUSH)
    chunk = bytes(1 << 20)
    for _ in range(trailing >> 20):
        idat += z.compress(chunk)
    idat += z.flush()
    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


out.mkdir(parents=True, exist_ok=True)
(out / "test-set.bin").write_bytes(SEPARATOR.join(texts + pictures))
(out / "json-only.bin").write_bytes(SEPARATOR.join(texts))
(out / "gif-sprite.bin").write_bytes(SEPARATOR.join(texts + [pictures[0], gif, gif, gif]))
(out / "scan-bomb.bin").write_bytes(SEPARATOR.join(texts + [jpeg_scan_bomb(2048, 2048, 8000)]))
(out / "trailing-png.bin").write_bytes(SEPARATOR.join(texts + [pictures[0], pictures[1], png_trailing_bomb(2048, 64, 200 << 20)]))
(out / "arithmetic-jpeg.bin").write_bytes(
    SEPARATOR.join(texts + [arithmetic(pictures[0]), pictures[1], arithmetic(pictures[3], progressive=True)]))
