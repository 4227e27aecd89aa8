#!/usr/bin/env python3
"""Writes the list and tree icons (16x16, 32-bit) and the about box picture
into the given folder; drawn here, so no binary lives in the tree."""
import math
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write_icon(name, shade):
    size = 16
    pixels = bytearray()
    for y in range(size):  # bottom-up rows, BGRA
        for x in range(size):
            r, g, b, a = shade(x + 0.5, size - 1 - y + 0.5)
            pixels += bytes((b, g, r, a))
    mask = bytes(size * 4)  # 32-bit AND-mask rows; alpha carries the shape
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    ico = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 22) + image
    with open(os.path.join(out, name + '.ico'), 'wb') as f:
        f.write(ico)


CLEAR = (0, 0, 0, 0)


def disc(cx, cy, radius, colour, x, y, light=True):
    d = math.hypot(x - cx, y - cy)
    if d > radius:
        return None
    if not light:
        return colour + (255,)
    k = max(0.0, 1.0 - math.hypot(x - cx + radius / 2.5, y - cy + radius / 2.5) / (radius * 1.8))
    return tuple(min(255, int(c + (255 - c) * k * 0.7)) for c in colour) + (255,)


def error(x, y):
    p = disc(8, 8, 7.2, (200, 30, 30), x, y)
    if not p:
        return CLEAR
    if (abs((x - 8) - (y - 8)) < 1.3 or abs((x - 8) + (y - 8)) < 1.3) and abs(x - 8) < 4 and abs(y - 8) < 4:
        return (255, 255, 255, 255)
    return p


def plugin(x, y):
    if 2 <= x <= 14 and 4 <= y <= 14 or (6 <= x <= 10 and 1.5 <= y <= 4):
        edge = x < 3 or x > 13 or y > 13 or (y < 5 and not 6 <= x <= 10) or y < 2.5
        return (40, 60, 110, 255) if edge else (90, 130, 200, 255)
    return CLEAR


def dependencies(x, y):
    for cx, cy in ((5.5, 8), (10.5, 8)):
        d = math.hypot(x - cx, y - cy)
        if 2.2 <= d <= 4.0:
            return (210, 120, 20, 255)
    return CLEAR


def formats(x, y):
    if 3 <= x <= 13 and 1 <= y <= 15:
        if x > 13 - (y - 1) + 9:  # folded corner
            return CLEAR
        if x < 4 or x > 12 or y < 2 or y > 14:
            return (80, 80, 80, 255)
        if int(y) in (5, 8, 11) and 5 <= x <= 11:
            return (50, 90, 200, 255)
        return (255, 255, 255, 255)
    return CLEAR


def extensions(x, y):
    if abs(x - 8) + abs(y - 8) <= 7:
        return (30, 150, 60, 255) if abs(x - 8) + abs(y - 8) > 5.8 else (90, 200, 110, 255)
    return CLEAR


def item(x, y):
    return disc(8, 8, 3.5, (40, 70, 160), x, y) or CLEAR


def module(x, y):
    # An isometric cube: top, left and right faces.
    u, v = x - 8, y - 8
    if abs(u) > 7 or abs(v) > 7.5:
        return CLEAR
    top = v < -3.5 + abs(u) * 0.5 and v > -7.5 + abs(u) * 0.5
    if top:
        return (180, 150, 230, 255)
    if v >= -3.5 + abs(u) * 0.5 and v <= 7.5 - abs(u) * 0.5 + 0.0 and abs(u) <= 7:
        return (120, 80, 190, 255) if u < 0 else (90, 50, 150, 255)
    return CLEAR


for name, shade in (('error', error), ('plugin', plugin), ('dependencies', dependencies), ('formats', formats),
                    ('extensions', extensions), ('item', item), ('module', module)):
    write_icon(name, shade)

# The about box picture: a lit sphere with an orbit over a light gradient.
width, height = 297, 136
rows = []
for row in range(height):
    y = height - 1 - row  # bottom-up
    line = bytearray()
    for x in range(width):
        t = y / height
        r, g, b = int(255 - 30 * t), int(255 - 18 * t), 255
        cx, cy, radius = 148, 64, 44
        d = math.hypot(x - cx, y - cy)
        ring = abs(math.hypot((x - cx) / 2.6, (y - cy) * 1.0 - (x - cx) * 0.12) - 30) < 1.4
        behind = y < cy - (x - cx) * 0.12
        if d <= radius and not (ring and not behind):
            k = max(0.0, 1.0 - math.hypot(x - cx + 16, y - cy + 16) / 110)
            r, g, b = int(20 + 80 * k), int(60 + 150 * k), int(120 + 135 * k)
        elif ring:
            r, g, b = 230, 140, 30
        line += bytes((b, g, r))
    while len(line) % 4:
        line += b'\0'
    rows.append(bytes(line))
data = b''.join(rows)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
with open(os.path.join(out, 'about.bmp'), 'wb') as f:
    f.write(b'BM' + struct.pack('<IHHI', 14 + len(info) + len(data), 0, 0, 14 + len(info)) + info + data)
