#!/usr/bin/env python3
"""Writes the icon files that the icon-extraction tests build into their probe programs.

alpha.ico: one 64 x 64 image, 32 bits per pixel, with a real alpha channel.
opaque.ico: one 64 x 64 image, 24 bits per pixel (no alpha channel at all).
Every pixel (x, y), y = 0 the top row, is red = 4x, green = 4y, blue = 200 - 2x; the alpha of
alpha.ico is 255 - 2x. tests/launcher/icons_win32_test.cpp checks the same formula.
"""
import os
import struct
import sys

SIZE = 64


def pixel(x, y):
    return 4 * x, 4 * y, 200 - 2 * x, 255 - 2 * x


def icon(bits):
    rows = []
    for y in reversed(range(SIZE)):  # a DIB stores the bottom row first
        row = bytearray()
        for x in range(SIZE):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a) if bits == 32 else (b, g, r))
        rows.append(bytes(row))
    colour = b"".join(rows)
    mask = bytes(SIZE * 8)  # one bit per pixel, rows padded to 4 bytes; all clear: nothing masked
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, bits, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, bits, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, bits in (("alpha.ico", 32), ("opaque.ico", 24)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(icon(bits))


if __name__ == "__main__":
    main()
