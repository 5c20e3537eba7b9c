#!/usr/bin/env python3
"""What a tree holds beyond its files' bytes, one line per entry, for comparing a tree with the
one an archive gives back.

    tree_stat.py ROOT [options]

Each line is the entry's path below ROOT, then its kind, permissions, owner and group, link
count, device numbers, size, allocated blocks, modification time, a link's target, the hard-link
group it is in, its extended attributes (ACLs among them) and a digest of a file's bytes; the
lines are sorted by path. Nothing follows a symbolic link.

The options turn the listing of a source tree into what the rules of an extraction say the
result must be, so that it can be compared line for line with the result's own listing:

    --owner UID:GID    every entry belongs to this user and group (as when a plain user extracts)
    --umask MASK       permissions lose these bits (a plain user's creation mask); set-user-ID
                       and set-group-ID bits are always dropped with --drop-set-id
    --drop-set-id      no set-user-ID or set-group-ID bits
    --without-devices  character and block devices are left out (only root makes them)
    --xattrs user      only extended attributes of the user.* namespace are kept
    --xattrs none      no extended attributes
    --no-link-times    the modification time of symbolic links is not shown
    --copies           each name of a file with hard links is a file of its own (one link)
    --skip NAME        leave out the entry ROOT/NAME and all it holds (repeatable)
"""

import argparse
import hashlib
import os
import stat
import sys

KINDS = [
    (stat.S_ISDIR, "dir"),
    (stat.S_ISREG, "file"),
    (stat.S_ISLNK, "link"),
    (stat.S_ISFIFO, "fifo"),
    (stat.S_ISCHR, "chr"),
    (stat.S_ISBLK, "blk"),
    (stat.S_ISSOCK, "sock"),
]


def kind_of(mode):
    for test, name in KINDS:
        if test(mode):
            return name
    return "other"


def shown(text):
    """A path or value with every byte that is not printable ASCII (or is a backslash) escaped."""
    data = text if isinstance(text, bytes) else os.fsencode(text)
    out = []
    for byte in data:
        if 0x21 <= byte <= 0x7E and byte != 0x5C:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as handle:
        for chunk in iter(lambda: handle.read(1 << 20), b""):
            sha.update(chunk)
    return sha.hexdigest()[:16]


def attributes(path, keep):
    if keep == "none":
        return []
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError:
        return []
    found = []
    for name in sorted(names):
        if keep == "user" and not name.startswith("user."):
            continue
        try:
            value = os.getxattr(path, name, follow_symlinks=False)
        except OSError:
            continue
        found.append("%s=%s" % (name, value.hex()))
    return found


def walk(root, skipped):
    """Every entry below root, as (relative path, full path), without following links."""
    stack = [b""]
    root = os.fsencode(root)
    while stack:
        relative = stack.pop()
        folder = os.path.join(root, relative) if relative else root
        for name in sorted(os.listdir(folder)):
            inner = os.path.join(relative, name) if relative else name
            if os.fsdecode(inner) in skipped:
                continue
            full = os.path.join(root, inner)
            yield inner, full
            if stat.S_ISDIR(os.lstat(full).st_mode):
                stack.append(inner)


def describe(root, options):
    entries = []
    first_of_inode = {}
    for relative, full in walk(root, set(options.skip)):
        status = os.lstat(full)
        kind = kind_of(status.st_mode)
        if options.without_devices and kind in ("chr", "blk"):
            continue
        entries.append((relative, full, status, kind))
    # Hard-link groups by the first path (in byte order) of each inode with several names.
    for relative, _, status, kind in sorted(entries):
        if kind != "dir" and status.st_nlink > 1 and not options.copies:
            first_of_inode.setdefault((status.st_dev, status.st_ino), relative)
    lines = []
    for relative, full, status, kind in sorted(entries):
        permissions = stat.S_IMODE(status.st_mode)
        if kind != "link":
            if options.drop_set_id:
                permissions &= ~0o6000
            permissions &= ~options.umask
        uid, gid = status.st_uid, status.st_gid
        if options.owner is not None:
            uid, gid = options.owner
        device = "%d,%d" % (os.major(status.st_rdev), os.minor(status.st_rdev)) if kind in ("chr", "blk") else "-"
        # Folders' sizes and blocks depend on their history, not on what they hold.
        size = str(status.st_size) if kind in ("file", "link") else "-"
        blocks = str(status.st_blocks) if kind == "file" else "-"
        time = "-" if kind == "link" and options.no_link_times else "%d.%09d" % (
            status.st_mtime_ns // 1000000000, status.st_mtime_ns % 1000000000)
        target = shown(os.readlink(full)) if kind == "link" else "-"
        group = first_of_inode.get((status.st_dev, status.st_ino))
        links = shown(group) if group is not None else "-"
        content = digest(full) if kind == "file" else "-"
        xattrs = ",".join(attributes(full, options.xattrs)) or "-"
        link_count = 1 if options.copies and kind != "dir" else status.st_nlink
        lines.append(" ".join([
            shown(relative), kind, "%04o" % permissions, "%d:%d" % (uid, gid), "nlink=%d" % link_count,
            "dev=" + device, "size=" + size, "blocks=" + blocks, "mtime=" + time, "target=" + target,
            "group=" + links, "xattrs=" + xattrs, "sha=" + content
        ]))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root")
    parser.add_argument("--owner", type=lambda text: tuple(int(part) for part in text.split(":")))
    parser.add_argument("--umask", type=lambda text: int(text, 8), default=0)
    parser.add_argument("--drop-set-id", action="store_true")
    parser.add_argument("--without-devices", action="store_true")
    parser.add_argument("--xattrs", choices=["all", "user", "none"], default="all")
    parser.add_argument("--no-link-times", action="store_true")
    parser.add_argument("--copies", action="store_true")
    parser.add_argument("--skip", action="append", default=[])
    options = parser.parse_args()
    for line in describe(options.root, options):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
