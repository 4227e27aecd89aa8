#!/usr/bin/env python3
"""Writes the program icon: a 32x32, 32-bit icon drawn here (no binary in the tree)."""
import struct
import sys

size = 32
pixels = bytearray()
for y in range(size):          # bottom-up rows, BGRA
    for x in range(size):
        cx, cy = x - 15.5, (size - 1 - y) - 15.5
        r2 = cx * cx + cy * cy
        if r2 <= 15.5 * 15.5:
            # A shaded sphere: lighter towards the upper left.
            shade = max(0.0, 1.0 - ((cx + 6) ** 2 + (cy + 6) ** 2) / 700.0)
            b = int(120 + 135 * shade)
            g = int(60 + 120 * shade)
            r = int(20 + 60 * shade)
            pixels += bytes((b, g, r, 255))
        else:
            pixels += bytes((0, 0, 0, 0))
mask = bytes(size * 4)  # AND mask, 32-bit rows; alpha carries the shape
header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
image = header + bytes(pixels) + mask
ico = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 22) + image
with open(sys.argv[1], 'wb') as f:
    f.write(ico)
