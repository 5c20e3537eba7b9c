#!/usr/bin/env python3
"""Damages archives at random, the ways a download or a disk goes wrong, extracts each one and
counts what happened: exact files with status 0, damage reported (status 1 or 2) with every file
left in place exact, damage reported but a wrong file left in place, and the outcome that must never
happen: wrong or missing files with status 0 (or a crash, or a run that does not end).

Archives are made by zarvo with the integrity record and without it (--no-record), and of several
members (a small --member-size, so that files are cut across members too), at each level asked
for, from generated files or from the files of a folder. Archives of members are also damaged a
member at a time: one dropped, two swapped, one repeated.

Usage: tests/damage_campaign.py ZARVO [--levels 0,1,5] [--count 500] [--seed 1] [--jobs 6]
                                [--inputs FOLDER] [--keep FOLDER]
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

KINDS = ["bit", "byte", "short cut", "long cut", "insert", "delete", "append", "size digit",
         "concatenate", "zero run"]
MEMBER_KINDS = KINDS + ["member dropped", "members swapped", "member repeated"]
# Small enough that the generated files make several members and the largest is cut in parts.
MEMBER_SIZE = "8K"


def generated_inputs(rng):
    words = b"the archive keeps every file of a tree in one stream block by block model mixer".split()
    text = b" ".join(rng.choice(words) for _ in range(4000))[:20000]
    code = bytearray()
    k = 0
    while len(code) < 8000:
        target = (k * 7919) % 4096
        code += bytes([0xE8, target & 255, target >> 8, 0, 0, 0x90, 0x48])
        k += 1
    noise = bytes(rng.randrange(256) for _ in range(3000))
    return {"notes.txt": text, "prog": bytes(code[:8000]), "empty": b"", "noise.bin": noise}


def folder_inputs(folder):
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def header_length(archive):
    return archive.index(b"\x1a") + 1


def member_bounds(archive):
    """Where each member begins and ends, found from the end as zarvo finds them: each record's
    trailer gives its length, its fixed fields its coded length and header length."""
    bounds = []
    end = len(archive)
    while end > 0:
        if end < 54 or archive[end - 8:end] != b"zarvorec":
            return None
        record = end - int.from_bytes(archive[end - 16:end - 12], "big")
        coded = int.from_bytes(archive[record + 5:record + 13], "big")
        header = int.from_bytes(archive[record + 25:record + 29], "big")
        start = record - coded - header
        if start < 0:
            return None
        bounds.append((start, end))
        end = start
    return list(reversed(bounds))


def damage_members(archive, kind, rng):
    bounds = member_bounds(archive)
    members = [archive[begin:end] for begin, end in bounds]
    k = rng.randrange(len(members) - 1) if kind == "members swapped" else rng.randrange(len(members))
    if kind == "member dropped":
        del members[k]
    elif kind == "members swapped":
        members[k], members[k + 1] = members[k + 1], members[k]
    else:
        members.insert(k, members[k])
    return b"".join(members), f"member {k}"


def damage(archive, kind, rng):
    """The damaged archive, and where the damage lies: its offset from the start of the archive
    and from its end (negative)."""
    if kind in MEMBER_KINDS[len(KINDS):]:
        return damage_members(archive, kind, rng)
    a = bytearray(archive)
    header = header_length(archive)
    at = len(a)
    if kind == "bit":
        at = rng.randrange(len(a))
        a[at] ^= 1 << rng.randrange(8)
    elif kind == "byte":
        at = rng.randrange(len(a))
        a[at] = (a[at] + rng.randrange(1, 256)) % 256
    elif kind == "short cut":
        at = len(a) - rng.randint(1, 16)
        del a[at:]
    elif kind == "long cut":
        at = rng.randrange(header, len(a))
        del a[at:]
    elif kind == "insert":
        at = rng.randrange(len(a) + 1)
        a[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
    elif kind == "delete":
        at = rng.randrange(len(a))
        del a[at:at + rng.randint(1, 8)]
    elif kind == "append":
        a += bytes(0 if rng.random() < 0.5 else rng.randrange(256) for _ in range(rng.randint(1, 16)))
    elif kind == "size digit":
        digits = [i for i in range(archive.index(b"\n") + 1, header) if chr(a[i]).isdigit()
                  and (i == 0 or a[i - 1] in b"\n0123456789")]
        at = rng.choice(digits)
        a[at] = ord(str((int(chr(a[at])) + rng.randint(1, 9)) % 10))
    elif kind == "concatenate":
        a += archive
    elif kind == "zero run":
        at = rng.randrange(header, len(a))
        for i in range(at, min(len(a), at + rng.randint(1, 64))):
            a[i] = 0
    where = "header" if at < header else f"{at - len(archive)} from the end"
    return bytes(a), where


def run_one(task):
    zarvo, damaged, inputs, work = task
    os.makedirs(work)
    path = os.path.join(work, "d.zarvo")
    with open(path, "wb") as f:
        f.write(damaged)
    try:
        run = subprocess.run([zarvo, "d.zarvo", "out"], cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        status = run.returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    wrong_left = 0
    missing = 0
    for name, content in inputs.items():
        out = os.path.join(work, "out", name)
        if os.path.isfile(out):
            with open(out, "rb") as f:
                if f.read() != content:
                    wrong_left += 1
        else:
            missing += 1
    extra = 0
    if os.path.isdir(os.path.join(work, "out")):
        extra = sum(len(files) for _, _, files in os.walk(os.path.join(work, "out"))) - (len(inputs) - missing)
    shutil.rmtree(work)
    if status == 0 and wrong_left == 0 and missing == 0 and extra == 0:
        return "exact, status 0"
    if status in (1, 2):
        return "reported, a wrong file left" if wrong_left or extra else "reported, nothing wrong left"
    if status == 0:
        return "WRONG WITH STATUS 0"
    return f"CRASH OR HANG ({status})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("zarvo")
    parser.add_argument("--levels", default="0,1,5")
    parser.add_argument("--count", type=int, default=500, help="damaged archives per level and kind of archive")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--inputs", help="archive the files of this folder instead of generated ones")
    parser.add_argument("--keep", help="copy every archive that extracted wrongly with status 0 here")
    args = parser.parse_args()
    zarvo = os.path.abspath(args.zarvo)
    rng = random.Random(args.seed)
    inputs = folder_inputs(args.inputs) if args.inputs else generated_inputs(rng)
    # Archives of members draw their damage apart, so that the others get what they always got.
    member_rng = random.Random(args.seed + 1)

    outcomes = {}
    bad = []
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "in")
        os.makedirs(source)
        for name, content in inputs.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(content)
        tasks = []
        for level in args.levels.split(","):
            for mode in ("record", "no record", "members"):
                options = {"record": [], "no record": ["--no-record"], "members": ["--member-size", MEMBER_SIZE]}[mode]
                kinds = MEMBER_KINDS if mode == "members" else KINDS
                # Without the record zarvo warns that nothing can be verified: known here.
                subprocess.run([zarvo] + options + [f"-{level}", "arc"] + sorted(inputs), cwd=source, check=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(os.path.join(source, "arc.zarvo"), "rb") as f:
                    archive = f.read()
                if mode == "members" and len(member_bounds(archive) or []) < 2:
                    sys.exit(f"the inputs make one member at --member-size {MEMBER_SIZE}: too small for members")
                for n in range(args.count):
                    kind = kinds[n % len(kinds)]
                    damaged, where = damage(archive, kind, member_rng if mode == "members" else rng)
                    if damaged == archive:
                        continue
                    work = os.path.join(scratch, f"w{len(tasks)}")
                    tasks.append(((level, mode, kind, where, damaged), (zarvo, damaged, inputs, work)))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for (key, task), outcome in zip(tasks, pool.map(run_one, [t for _, t in tasks])):
                level, mode, kind, where, damaged = key
                outcomes.setdefault((level, mode), {}).setdefault(outcome, 0)
                outcomes[(level, mode)][outcome] += 1
                if outcome == "exact, status 0" or outcome == "reported, nothing wrong left":
                    continue
                bad.append((level, mode, kind, where, outcome))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    name = f"L{level}-{mode.replace(' ', '_')}-{kind.replace(' ', '_')}-{len(bad)}.zarvo"
                    with open(os.path.join(args.keep, name), "wb") as f:
                        f.write(damaged)

    total = 0
    for (level, mode), counts in sorted(outcomes.items()):
        tried = sum(counts.values())
        total += tried
        print(f"level {level}, {mode}: {tried} damaged archives")
        for outcome, count in sorted(counts.items()):
            print(f"    {count:6d}  {outcome}")
    wrong = [b for b in bad if b[4].startswith(("WRONG", "CRASH"))]
    print(f"{total} damaged archives in all; wrong with status 0 or crashed: {len(wrong)}")
    print("Outcomes with a wrong file, by level, archive, outcome and damage (where it lies):")
    grouped = {}
    for level, mode, kind, where, outcome in bad:
        grouped.setdefault((level, mode, outcome, kind), []).append(where)
    for (level, mode, outcome, kind), places in sorted(grouped.items()):
        print(f"    level {level}, {mode}, {outcome}: {len(places)} x {kind}: {', '.join(sorted(set(places))[:12])}")
    return 1 if any(b[1] != "no record" for b in wrong) else 0


if __name__ == "__main__":
    sys.exit(main())
