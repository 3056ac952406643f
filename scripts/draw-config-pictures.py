#!/usr/bin/python3
"""Draws the two 16x16 pictures of the settings window's buttons.

save.png: a blue floppy disk with a white label and a grey shutter.
close.png: a brown door, ajar, with a red cross in front of it.

Only the standard library is used: the pixels are drawn into a list of RGBA
tuples and written as a PNG with zlib and struct. Run it from anywhere; the
files go to src/settings/ui/resources/ of this repository.
"""

import os
import struct
import zlib

SIZE = 16
CLEAR = (0, 0, 0, 0)


def blank():
    return [[CLEAR for _ in range(SIZE)] for _ in range(SIZE)]


def fill(img, x0, y0, x1, y1, colour):
    """Fills the rectangle from (x0, y0) to (x1, y1), both corners included."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = colour


def floppy():
    img = blank()
    body = (32, 74, 135, 255)
    edge = (16, 40, 80, 255)
    label = (245, 245, 245, 255)
    lines = (160, 170, 190, 255)
    shutter = (190, 195, 200, 255)
    fill(img, 1, 1, 14, 14, edge)
    fill(img, 2, 2, 13, 13, body)
    img[1][14] = CLEAR  # the cut corner of the disk
    img[2][13] = edge
    fill(img, 4, 2, 11, 7, label)
    fill(img, 5, 4, 10, 4, lines)
    fill(img, 5, 6, 10, 6, lines)
    fill(img, 5, 10, 11, 13, shutter)
    fill(img, 6, 11, 7, 12, body)
    return img


def door_with_cross():
    img = blank()
    frame = (90, 60, 30, 255)
    door = (170, 110, 55, 255)
    knob = (250, 210, 60, 255)
    cross = (200, 30, 30, 255)
    fill(img, 2, 0, 11, 15, frame)
    fill(img, 3, 1, 10, 15, (40, 30, 20, 255))  # dark opening
    fill(img, 3, 1, 8, 15, door)
    img[8][7] = knob
    # red cross, two pixels thick, over the lower right corner
    for i in range(6):
        for thick in (0, 1):
            img[9 + i][min(9 + i + thick, SIZE - 1)] = cross
            img[9 + i][min(14 - i + thick, SIZE - 1)] = cross
    return img


def png_bytes(img):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *px) for px in row) for row in img)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "src", "settings", "ui", "resources")
    os.makedirs(out, exist_ok=True)
    for name, img in (("save.png", floppy()), ("close.png", door_with_cross())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png_bytes(img))


if __name__ == "__main__":
    main()
