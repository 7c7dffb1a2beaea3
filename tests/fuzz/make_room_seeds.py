"""Writes the room-file fuzzer's seeds from the test set the build draws (<build>/stage/room0):
its three JSON files, its smallest stage plate, the body sprite, a light sprite as haze and the
small plan plate as etch, joined as RoomFilesFuzz.cpp reads them.

    make_room_seeds.py <build>/stage/room0 tests/fuzz/room-corpus
"""
import json
import pathlib
import sys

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

out.mkdir(parents=True, exist_ok=True)
(out / "test-set.bin").write_bytes(SEPARATOR.join(texts + pictures))
(out / "json-only.bin").write_bytes(SEPARATOR.join(texts))
(out / "gif-sprite.bin").write_bytes(SEPARATOR.join(texts + [pictures[0], gif, gif, gif]))
