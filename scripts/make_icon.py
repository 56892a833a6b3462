#!/usr/bin/env python3
"""Draws the window icon resources/Logo_Icon.png: a coil around a core on a
teal disc. Plain Python, no imaging library needed."""
import math
import struct
import sys
import zlib

SIZE = 64


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    r = math.hypot(x - cx, y - cy)
    if r > 31:
        return (0, 0, 0, 0)
    edge = max(0.0, min(1.0, 31 - r))
    alpha = int(255 * edge)
    color = (20, 110, 120)
    # Iron core: a vertical bar.
    if abs(x - cx) < 5 and abs(y - cy) < 22:
        color = (200, 205, 210)
    # Coil: slanted windings across the core.
    for k in range(-3, 4):
        yy = cy + k * 6 + (x - cx) * 0.35
        if abs(y - yy) < 1.6 and abs(x - cx) < 13:
            color = (235, 150, 40)
    return color + (alpha,)


def png(path):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    png(sys.argv[1] if len(sys.argv) > 1 else "resources/Logo_Icon.png")
