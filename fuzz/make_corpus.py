#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus: tiny archives made by zarvo at levels 0 to 2, with and
without the integrity record, recipes for damaging archives of known files, block streams of every
type with damaged headers, the small inputs behind them (text, x86-like code, a minimal JPEG,
small bitmaps and TIFFs, some with hostile headers), and for the JPEG target the project's JPEG
samples (tests/fixtures/jpeg_samples), alone, after text and back to back. Usage:
fuzz/make_corpus.py path/to/zarvo [corpus folder]."""

import os
import random
import struct
import subprocess
import sys
import tempfile

def text(size, seed):
    words = ["the", "archive", "keeps", "every", "file", "of", "a", "tree", "in", "one", "stream",
             "block", "by", "model", "mixer", "bit", "\n"]
    rng = random.Random(seed)
    out = []
    while sum(len(w) + 1 for w in out) < size:
        out.append(rng.choice(words))
    return " ".join(out).encode()[:size]

def x86_like(size, seed):
    """Calls and jumps to a few functions between other instruction bytes: enough repeated
    targets close together for the detector to see code."""
    rng = random.Random(seed)
    functions = [rng.randrange(size) for _ in range(6)]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.45:
            opcode = 0xE8 if rng.random() < 0.8 else 0xE9
            target = rng.choice(functions)
            out += bytes([opcode]) + struct.pack("<i", target - (len(out) + 5))
        else:
            out += bytes(rng.choice([0x48, 0x89, 0x8B, 0x83, 0xC3, 0x0F, 0x85, 0x74, 0x24])
                         for _ in range(rng.randrange(1, 5)))
    return bytes(out[:size])

def tiny_jpeg():
    """Start of image, an application marker, a baseline frame, a scan, a little entropy-coded
    data with a stuffed 0xFF and a restart marker, then the end of image."""
    app0 = b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    frame = b"\xff\xc0\x00\x11\x08\x00\x10\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
    scan = b"\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00"
    entropy = b"\x12\x34\xff\x00\x56\x78\xff\xd3\x9a\xbc\xff\x00\xde"
    return b"\xff\xd8" + app0 + frame + scan + entropy + b"\xff\xd9"

def smooth_pixels(count, seed):
    """Bytes that change by a few levels from one to the next, as photographs do."""
    rng = random.Random(seed)
    return bytes((40 * (i % 3) + i // 3 * 2 + rng.randrange(-3, 4)) & 0xFF for i in range(count))

def bmp(width, height, bits=24, pixels=True):
    """An uncompressed bitmap: the 14-byte file header, a 40-byte information header and, unless
    only the header is asked for, rows padded to four bytes. The fields may be any 32-bit values."""
    header = (b"BM" + struct.pack("<IIII", 0, 0, 54, 40) +
              struct.pack("<IIHHI", width & 0xFFFFFFFF, height & 0xFFFFFFFF, 1, bits, 0) + bytes(20))
    if not pixels:
        return header
    row = (width * bits // 8 + 3) & ~3
    return header + smooth_pixels(row * height, width)

def tiff(width, height, samples, state_samples=True, pixels=True):
    """A little-endian TIFF, first directory at 8, header padded to 256 bytes, then the pixels."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 2 if samples == 3 else 1),
               (273, 4, 256)]
    if state_samples:
        entries.append((277, 3, samples))
    entries += [(278, 4, height), (279, 4, (width * height * samples) & 0xFFFFFFFF), (284, 3, 1)]
    out = b"II*\x00" + struct.pack("<IH", 8, len(entries))
    out += b"".join(struct.pack("<HHII", tag, kind, 1, value & 0xFFFFFFFF) for tag, kind, value in entries)
    out = (out + bytes(4)).ljust(256, b"\x00")
    return out + smooth_pixels(width * height * samples, samples) if pixels else out

def block(kind, body, length=None, file_offset=0):
    length = len(body) if length is None else length
    header = bytes([kind]) + struct.pack(">I", length & 0xFFFFFFFF)
    if kind == 2:
        return header + struct.pack(">II", length & 0xFFFFFFFF, file_offset) + body
    return header + body

def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)

def zarvo_archive(zarvo, level, files, record=True, options=()):
    """The archive zarvo makes at `level` of `files` (name -> bytes for a file, ("link", target)
    for a symbolic link, None for an empty folder; names may hold folders), with `options`."""
    with tempfile.TemporaryDirectory() as work:
        names = []
        for name, data in files.items():
            path = os.path.join(work, "in", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if data is None:
                os.makedirs(path, exist_ok=True)
            elif isinstance(data, tuple):
                os.symlink(data[1], path)
            else:
                with open(path, "wb") as f:
                    f.write(data)
            names.append(name.split("/")[0])
        tops = sorted(set(names))
        options = list(options) + ([] if record else ["--no-record"])
        subprocess.run([zarvo] + options + [f"-{level}", "arc"] + tops, cwd=os.path.join(work, "in"), check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "in", "arc.zarvo"), "rb") as f:
            return f.read()

def main():
    zarvo = os.path.abspath(sys.argv[1])
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "corpus")
    jpeg = tiny_jpeg()
    code = x86_like(1500, 1)
    inputs = {
        "text": text(300, 1),
        "x86": code,
        "jpeg": jpeg,
        "mixed": text(120, 2) + jpeg + code[:600] + text(80, 3),
        "noise": bytes(random.Random(4).randrange(256) for _ in range(200)),
        "empty": b"",
        # Images, and headers whose fields overflow, wrap or point past the data.
        "bmp-odd-width": bmp(13, 9) + text(200, 6),
        "bmp-32": bmp(7, 6, bits=32),
        "bmp-huge": bmp(0x7FFFFFFF, 1, pixels=False) + smooth_pixels(500, 7),
        "bmp-negative": bmp(-16, -16, pixels=False) + smooth_pixels(900, 8),
        "bmp-wrapping": bmp(0x40000000, 0xFFFF, pixels=False) + smooth_pixels(600, 9),
        "tiff-rgb": tiff(20, 16, 3),
        "tiff-grey": tiff(30, 30, 1),
        "tiff-no-samples": tiff(30, 30, 1, state_samples=False),
        "tiff-huge-row": tiff(0x7FFFFF00, 1, 1, pixels=False) + smooth_pixels(700, 10),
        "tiff-in-bmp": bmp(24, 24, pixels=False) + smooth_pixels(300, 11) + tiff(16, 16, 3) + smooth_pixels(400, 12),
    }
    for name, data in inputs.items():
        write(os.path.join(corpus, "round_trip"), name, data)

    archives = {
        "text": {"notes.txt": inputs["text"]},
        "tree": {"dir/a.txt": text(150, 5), "dir/sub/b": code[:400], "c": b""},
        "x86": {"prog": code},
        "jpeg": {"photo.jpg": jpeg},
        "mixed": {"m": inputs["mixed"], "one": b"1"},
        "image": {"pic.bmp": bmp(9, 5), "scan.tif": tiff(12, 12, 3)},
        # Links (relative, absolute, leading out, dangling) and empty folders, which the record keeps.
        "links": {"t/f": text(90, 6), "t/rel": ("link", "f"), "t/abs": ("link", "/etc/passwd"),
                  "t/up": ("link", "../../x"), "t/gone": ("link", "nowhere"), "t/empty/deeper": None},
    }
    # The extraction target: an even first byte, then an archive; an odd one, then a recipe.
    def archive_seed(name, archive):
        write(os.path.join(corpus, "extract"), name, b"\x00" + archive)

    stored_streams = {}
    for name, files in archives.items():
        for level in range(3):
            archive_seed(f"{name}-{level}.zarvo", zarvo_archive(zarvo, level, files))
            plain = zarvo_archive(zarvo, level, files, record=False)
            archive_seed(f"{name}-{level}-plain.zarvo", plain)
            if level == 0:
                stored_streams[name] = plain[plain.index(b"\x1a") + 1:]
    # Members: four, the middle file cut across three of them; stored, so that it is decoded.
    archive_seed("members-0.zarvo",
                 zarvo_archive(zarvo, 0, {"m/a": text(3000, 7), "m/b": text(9000, 8), "m/c": code[:700]},
                               options=("--member-size", "4K")))
    archive_seed("no-files.zarvo", b"zarvo -1\r\n\x1a")
    archive_seed("cut.zarvo", zarvo_archive(zarvo, 2, archives["text"], record=False)[:-40])
    archive_seed("cut-record.zarvo", zarvo_archive(zarvo, 2, archives["text"])[:-40])
    archive_seed("unsafe.zarvo",
                 b"zarvo -0\r\n3\t../up\r\n2\ta/../../b\r\n1\tok\r\n\x1a" + block(0, b"abc") + block(0, b"de") + block(0, b"f"))

    # Recipes: a level and record shape, the number of changes less one, each change as kind
    # (changed byte, cut from the end, inserted, taken out, appended, archive doubled), two bytes
    # of position and a value, then the content of the two files to archive. The first byte's
    # remainder by 3 is the level; its quotient says the record's shape: by its remainder by 4,
    # version 3, 2, 1, or version 3 with one of eight marks (the quotient by 4 again).
    recipes = {
        "changed-byte": [(0, 0x0040, 0x10)],
        "cut": [(1, 0x0005, 0)],
        "inserted": [(2, 0x0030, 0x00)],
        "taken-out": [(3, 0x0030, 0)],
        "appended": [(4, 0x0002, 0x00)],
        "doubled": [(5, 0, 0)],
        "changed-twice": [(0, 0x0010, 0x01), (0, 0x0100, 0x80)],
    }
    for name, changes in recipes.items():
        for level in range(3):
            recipe = bytes([1, level, len(changes) - 1])
            for kind, at, value in changes:
                recipe += bytes([kind, at >> 8, at & 0xFF, value])
            write(os.path.join(corpus, "extract"), f"damage-{name}-{level}", recipe + inputs["mixed"][:400])
    # Each record shape, with bytes appended after the record, which leave it whole.
    shapes = {"version2": 1, "version1": 2}
    shapes.update({f"mark{mark}": 3 + 4 * mark for mark in range(8)})
    for name, shape in shapes.items():
        recipe = bytes([1, 1 + 3 * shape, 0, 4, 0x00, 0x02, 0x00])
        write(os.path.join(corpus, "extract"), f"record-{name}", recipe + inputs["mixed"][:300])

    streams = {
        "plain": block(0, b"hello"),
        "jpeg": block(1, jpeg),
        "x86": block(2, b"\x90\xe8\x10\x00\x00\x00\x90\xe9\xf0\xff\xff\xff\xc3", file_offset=0x1000),
        "empty-then-plain": block(0, b"") + block(0, b"xy"),
        "negative-length": block(0, b"zz", length=0x80000000),
        "huge-length": block(0, b"abcdef", length=0x7FFFFFFF),
        "x86-negative": block(2, b"\xe8\x00\x00\x00\x00", length=0xFFFFFFF0),
        "x86-zero-prefix": bytes([2]) + struct.pack(">I", 4) + struct.pack(">II", 0, 7) + b"\xe8\x01\x02",
        "x86-cut-prefix": bytes([2]) + struct.pack(">I", 9) + b"\x00\x00",
        "unknown-type": block(7, b"seven"),
        "x86-code": code,
        "jpeg-bytes": jpeg,
    }
    for name, data in stored_streams.items():
        streams["stored-" + name] = data
    for name, data in streams.items():
        write(os.path.join(corpus, "transform_decode"), name, data)

    samples_folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures",
                                  "jpeg_samples")
    samples = {}
    for name in sorted(os.listdir(samples_folder)):
        if name.endswith(".jpg"):
            with open(os.path.join(samples_folder, name), "rb") as f:
                samples[name] = f.read()
    jpeg_corpus = os.path.join(corpus, "jpeg_round_trip")
    for name, data in samples.items():
        write(jpeg_corpus, name, data)
    write(jpeg_corpus, "after-text", text(90, 6) + samples["grey_41x23.jpg"] + text(40, 7))
    write(jpeg_corpus, "two-images", samples["yuv420_48x32.jpg"] + samples["restart_48x32.jpg"])
    write(jpeg_corpus, "tiny", jpeg)

if __name__ == "__main__":
    main()
