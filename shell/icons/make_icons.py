#!/usr/bin/env python3
"""Draws the application's icons: a rounded square with a mouse seen from above, dark and light
(256 x 256 PNG), the 32 x 32 window icon, and the 36 x 36 tray glyph (raw RGBA, black, the shape in
the alpha channel). Run it again after changing a shape; the outputs are committed."""
import math
import struct
import zlib


def coverage(x, y, inside, samples=4):
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def rounded_square(size, radius):
    def inside(x, y):
        cx = min(max(x, radius), size - radius)
        cy = min(max(y, radius), size - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def mouse(cx, cy, w, h, line):
    """The outline of a mouse body (a stadium) with its wheel and the split of its keys."""
    def body(x, y, shrink):
        rx, ry = w / 2 - shrink, h / 2 - shrink
        dx, dy = x - cx, y - cy
        top = cy - h / 2 + w / 2
        bottom = cy + h / 2 - w / 2
        if dy + cy < top:
            return dx ** 2 + (y - top) ** 2 <= rx ** 2
        if dy + cy > bottom:
            return dx ** 2 + (y - bottom) ** 2 <= rx ** 2
        return abs(dx) <= rx and abs(dy) <= ry

    def inside(x, y):
        if body(x, y, 0) and not body(x, y, line):
            return True
        split = abs(x - cx) <= line / 2 and cy - h / 2 < y < cy - h / 8
        wheel = abs(x - cx) <= line and abs(y - (cy - h / 4)) <= h / 12
        return body(x, y, 0) and (split or wheel)
    return inside


def png(width, height, pixels):
    raw = b"".join(b"\0" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def app_icon(size, back, fore):
    square = rounded_square(size, size * 0.22)
    shape = mouse(size / 2, size / 2, size * 0.36, size * 0.56, max(1.5, size * 0.035))
    out = []
    for y in range(size):
        for x in range(size):
            a = coverage(x, y, square)
            m = coverage(x, y, shape)
            rgb = [round(b * (1 - m) + f * m) for b, f in zip(back, fore)]
            out += rgb + [round(255 * a)]
    return out


def tray_glyph(size):
    # Tilted a little, as the mouse is drawn seen at an angle.
    shape = mouse(size / 2, size / 2, size * 0.42, size * 0.7, 2.2)
    angle = math.radians(-18)
    out = []
    for y in range(size):
        for x in range(size):
            def turned(px, py):
                dx, dy = px - size / 2, py - size / 2
                return shape(size / 2 + dx * math.cos(angle) - dy * math.sin(angle),
                             size / 2 + dx * math.sin(angle) + dy * math.cos(angle))
            out += [0, 0, 0, round(255 * coverage(x, y, turned))]
    return out


dark = ((0x1C, 0x1F, 0x26), (0xE8, 0xEC, 0xF2))
light = ((0xF4, 0xF6, 0xFA), (0x22, 0x26, 0x30))
open("dark.png", "wb").write(png(256, 256, app_icon(256, *dark)))
open("light.png", "wb").write(png(256, 256, app_icon(256, *light)))
open("32x32.png", "wb").write(png(32, 32, app_icon(32, *dark)))
open("tray.rgba", "wb").write(bytes(tray_glyph(36)))
