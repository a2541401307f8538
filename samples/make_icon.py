#!/usr/bin/env python3
"""Draws a sample tool's icon: a 64x64 PNG, a rounded square in the tool's colour with its initial in
white. Generated at build time so that no binary file sits in the sources.

    make_icon.py OUT.png RRGGBB LETTER
"""
import struct
import sys
import zlib

SIZE = 64
RADIUS = 12
SCALE = 6

# 5x7 glyphs of the initials the sample tools use.
GLYPHS = {
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
}


def inside_rounded_square(x, y):
    cx = min(max(x, RADIUS), SIZE - 1 - RADIUS)
    cy = min(max(y, RADIUS), SIZE - 1 - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def main():
    out, colour, letter = sys.argv[1], sys.argv[2], sys.argv[3].upper()
    background = bytes.fromhex(colour) + b"\xff"
    glyph = GLYPHS.get(letter, [])
    left = (SIZE - 5 * SCALE) // 2
    top = (SIZE - 7 * SCALE) // 2
    rows = []
    for y in range(SIZE):
        row = bytearray(b"\x00")  # filter type: none
        for x in range(SIZE):
            gx, gy = (x - left) // SCALE, (y - top) // SCALE
            lit = 0 <= gy < len(glyph) and 0 <= gx < 5 and x >= left and y >= top and glyph[gy][gx] == "1"
            if lit:
                row += b"\xff\xff\xff\xff"
            elif inside_rounded_square(x, y):
                row += background
            else:
                row += b"\x00\x00\x00\x00"
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
