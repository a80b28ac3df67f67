#!/usr/bin/env python3
"""Draws the images of the project template: demo/public/pelmox.png
(399x120), demo/public/vesk.png (274x77) and demo/public/favicon.ico
(16, 32 and 48 pixels square).

Only the standard library is used (zlib and struct). The output is the same
on every run, so the files in the repository can be checked against it:

    python3 scripts/make-images.py            # rewrite the images
    python3 scripts/make-images.py --check    # fail if they differ
"""

import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBLIC = os.path.join(ROOT, "demo", "public")

GREEN = (0x39, 0xB5, 0x4A)
ORANGE = (0xF7, 0x93, 0x1E)
SKY = (0x0E, 0xA5, 0xE9)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def coverage(d):
    """Anti-aliased coverage of a pixel whose centre is `d` inside an edge."""
    return max(0.0, min(1.0, d + 0.5))


def rounded_box(w, h, x, y, radius):
    """Signed distance, positive inside, from (x, y) to a rounded box that
    fills w by h."""
    cx = min(max(x, radius), w - radius)
    cy = min(max(y, radius), h - radius)
    return radius - math.hypot(x - cx, y - cy)


def badge(w, h, left, right, stripes):
    """A rounded badge with a colour gradient and a few lighter stripes:
    rows of RGBA pixels."""
    radius = h * 0.3
    rows = []
    for j in range(h):
        row = bytearray()
        for i in range(w):
            x, y = i + 0.5, j + 0.5
            alpha = coverage(rounded_box(w, h, x, y, radius))
            r, g, b = mix(left, right, x / w)
            for k in range(stripes):
                sx = w * (k + 1) / (stripes + 1)
                if abs(x - sx - (y - h / 2) * 0.4) < h * 0.06:
                    r, g, b = mix((r, g, b), (255, 255, 255), 0.55)
            row += bytes((r, g, b, round(alpha * 255)))
        rows.append(bytes(row))
    return rows


def disc(size):
    """A round icon: an orange ring around a green disc."""
    rows = []
    c = size / 2
    for j in range(size):
        row = bytearray()
        for i in range(size):
            d = math.hypot(i + 0.5 - c, j + 0.5 - c)
            outer = coverage(c - 0.5 - d)
            colour = ORANGE if d > c * 0.62 else GREEN
            row += bytes(colour + (round(outer * 255),))
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows, w, h, title):
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)  # 8 bits, RGBA, not interlaced
    raw = b"".join(b"\x00" + row for row in rows)
    # A minimal little-endian TIFF header with an empty directory.
    exif = b"II*\x00" + struct.pack("<IHI", 8, 0, 0)
    xmp = (
        '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
        'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
        '<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/">'
        "<dc:title>" + title + "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
    ).encode()
    return b"".join(
        [
            b"\x89PNG\r\n\x1a\n",
            chunk(b"IHDR", ihdr),
            chunk(b"bKGD", struct.pack(">HHH", 255, 255, 255)),
            chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)),
            chunk(b"tIME", struct.pack(">HBBBBB", 2024, 1, 1, 0, 0, 0)),
            chunk(b"eXIf", exif),
            chunk(b"iTXt", b"XML:com.adobe.xmp\x00\x00\x00\x00\x00" + xmp),
            chunk(b"IDAT", zlib.compress(raw, 9)),
            chunk(b"IEND", b""),
        ]
    )


def dib(rows, size):
    """One icon image as a device-independent bitmap: 32-bit BGRA rows from
    the bottom up, then the 1-bit AND mask (all zero: alpha decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i : i + 4]
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def ico(sizes):
    images = [dib(disc(s), s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def images():
    return {
        "pelmox.png": png(badge(399, 120, GREEN, SKY, 3), 399, 120, "Pelmox"),
        "vesk.png": png(badge(274, 77, ORANGE, GREEN, 2), 274, 77, "Vesk"),
        "favicon.ico": ico([16, 32, 48]),
    }


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for name, data in images().items():
        path = os.path.join(PUBLIC, name)
        if check:
            with open(path, "rb") as f:
                if f.read() != data:
                    stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("out of date: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
