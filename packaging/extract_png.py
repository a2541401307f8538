"""Writes the largest PNG image of an .ico file (the 256-pixel one) as a PNG file.

usage: extract_png.py ICON.ico OUT.png
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
_, kind, count = struct.unpack_from("<HHH", data, 0)
best = None
for i in range(count):
    width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    image = data[offset:offset + size]
    if image.startswith(b"\x89PNG") and (best is None or (width or 256) > best[0]):
        best = (width or 256, image)
if kind != 1 or best is None:
    sys.exit(f"{sys.argv[1]}: no PNG image in the icon")
open(sys.argv[2], "wb").write(best[1])
