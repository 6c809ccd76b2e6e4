#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Source trees for the benchmark jobs, and the check that a copy equals its source.

  trees.py make JOB DIR [--quick]   builds the tree of JOB in DIR (created)
  trees.py check SOURCE COPY [--no-xattr]
                                    exit 0 when every file of SOURCE is in COPY
                                    with the same content, modification time
                                    to the nanosecond, permission bits and
                                    DOS attributes (read-only, and hidden,
                                    system and archive of user.DOSATTRIB),
                                    and COPY holds no other file
                                    (and the names of one file in SOURCE
                                    are the names of one file in COPY)
  trees.py jobs                     the job names, one a line

The job links-linked is a tree of files with two names each (the second
name in the same directory for every other file, else in the next one);
links-separate is the same tree with the second names separate files of
the same content, times, modes and attributes.

Names are DOS names (upper case, eight and three). One file in twenty is
read-only, one in twenty-five hidden and one in forty system (user.DOSATTRIB,
where the file system keeps extended attributes); modification times carry
nanoseconds.
"""
import os
import random
import shutil
import stat
import sys

KIB = 1024
MIB = 1024 * 1024
ATTRIBUTE = "user.DOSATTRIB"

# name: (small files, directories, medium files, medium MiB range, large files, large MiB)
JOBS = {
    "small-1k": (1000, 10, 0, None, 0, 0),
    "small-10k": (10000, 50, 0, None, 0, 0),
    "small-100k": (100000, 250, 0, None, 0, 0),
    "mixed": (10000, 50, 100, (1, 8), 2, 256),
    "large": (0, 1, 0, None, 2, 1024),
    "removal": (10000, 200, 0, None, 0, 0),
    "links-linked": (3000, 30, 0, None, 0, 0),
    "links-separate": (3000, 30, 0, None, 0, 0),
}
QUICK = {
    "small-1k": (1000, 10, 0, None, 0, 0),
    "small-10k": (2000, 20, 0, None, 0, 0),
    "small-100k": (4000, 40, 0, None, 0, 0),
    "mixed": (1000, 10, 10, (1, 2), 2, 16),
    "large": (0, 1, 0, None, 2, 32),
    "removal": (1000, 20, 0, None, 0, 0),
    "links-linked": (1000, 10, 0, None, 0, 0),
    "links-separate": (1000, 10, 0, None, 0, 0),
}


def write_file(path, data, rng, xattrs):
    with open(path, "wb") as handle:
        handle.write(data)
    seconds = 1700000000 + rng.randrange(50000000)
    nanoseconds = rng.randrange(1, 1000000000)
    os.utime(path, ns=(seconds * 1000000000 + nanoseconds,) * 2)
    roll = rng.randrange(200)
    if xattrs and roll % 25 == 0:
        os.setxattr(path, ATTRIBUTE, b"0x22")  # hidden, archive
    elif xattrs and roll % 40 == 1:
        os.setxattr(path, ATTRIBUTE, b"0x24")  # system, archive
    if roll % 20 == 2:
        os.chmod(path, 0o444)  # read-only


def xattrs_kept(top):
    probe = os.path.join(top, "PROBE.TMP")
    with open(probe, "wb"):
        pass
    try:
        os.setxattr(probe, ATTRIBUTE, b"0x20")
        return True
    except OSError:
        return False
    finally:
        os.unlink(probe)


def make(job, top, quick):
    small, directories, medium, medium_range, large, large_mib = (QUICK if quick else JOBS)[job]
    rng = random.Random(17)
    os.makedirs(top)
    xattrs = xattrs_kept(top)
    pool = os.urandom(64 * KIB)
    # The removal's directories are one subtree, so that one tag takes them all.
    under = os.path.join(top, "TOP") if job == "removal" else top
    names = []
    for index in range(directories):
        path = os.path.join(under, "D%05d" % index)
        os.makedirs(path)
        names.append(path)
    for index in range(small):
        size = rng.randrange(1 * KIB, 16 * KIB + 1)
        offset = rng.randrange(0, len(pool) - size)
        first = os.path.join(names[index % directories], "F%07d.DAT" % index)
        write_file(first, pool[offset:offset + size], rng, xattrs)
        if job.startswith("links-"):
            second = os.path.join(names[(index + index % 2) % directories], "L%07d.DAT" % index)
            if job == "links-linked":
                os.link(first, second)
            else:
                shutil.copy2(first, second)
    for index in range(medium):
        size = rng.randrange(medium_range[0] * MIB, medium_range[1] * MIB + 1)
        write_file(os.path.join(names[index % directories], "M%07d.BIN" % index),
                   os.urandom(size), rng, xattrs)
    for index in range(large):
        path = os.path.join(top, "LARGE%d.BIN" % index)
        with open(path, "wb") as handle:
            for _ in range(large_mib):
                handle.write(os.urandom(MIB))
        os.utime(path, ns=(1700000000123456789 + index,) * 2)


def files_of(top):
    found = {}
    for directory, _, files in os.walk(top):
        for name in files:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = path
    return found


def attribute_of(path):
    try:
        return os.getxattr(path, ATTRIBUTE, follow_symlinks=False)
    except OSError:
        return None


def dos_attributes(path):
    """The DOS attribute byte of a file as kavrol reads it: read-only from
    the owner's write permission (or bit 01h of user.DOSATTRIB), hidden,
    system and archive from user.DOSATTRIB ("0x" and hex digits), archive
    alone without it. A value in another form is compared as it is."""
    value = attribute_of(path)
    read_only = 0 if os.lstat(path).st_mode & stat.S_IWUSR else 1
    if value is None:
        return 0x20 | read_only
    if value[:2] == b"0x":
        digits = value[2:].split(b"\0")[0]
        try:
            bits = int(digits, 16)
        except ValueError:
            return value
        return (bits & 0x26) | (bits & 1) | read_only
    return value


def same_content(first, second):
    with open(first, "rb") as a, open(second, "rb") as b:
        while True:
            x = a.read(MIB)
            y = b.read(MIB)
            if x != y:
                return False
            if not x:
                return True


def link_groups(found):
    """The names of each file with several, as a set of sorted tuples."""
    groups = {}
    for name, path in found.items():
        status = os.lstat(path)
        if status.st_nlink > 1:
            groups.setdefault((status.st_dev, status.st_ino), []).append(name)
    return {tuple(sorted(names)) for names in groups.values() if len(names) > 1}


def check(source, copy, with_xattrs):
    wanted = files_of(source)
    have = files_of(copy)
    faults = []
    apart = link_groups(wanted) ^ link_groups(have)
    if apart:
        faults.append("%d groups of names differ in their links, e.g. %s" % (len(apart), sorted(apart)[0]))
    for name in sorted(set(wanted) ^ set(have)):
        faults.append("%s: %s" % (name, "missing" if name in wanted else "not in the source"))
    for name in sorted(set(wanted) & set(have)):
        a = os.lstat(wanted[name])
        b = os.lstat(have[name])
        if not stat.S_ISREG(b.st_mode):
            faults.append("%s: not a regular file" % name)
            continue
        if a.st_size != b.st_size or not same_content(wanted[name], have[name]):
            faults.append("%s: content" % name)
        if a.st_mtime_ns != b.st_mtime_ns:
            faults.append("%s: modification time %d, not %d" % (name, b.st_mtime_ns, a.st_mtime_ns))
        if stat.S_IMODE(a.st_mode) != stat.S_IMODE(b.st_mode):
            faults.append("%s: mode %o, not %o" % (name, stat.S_IMODE(b.st_mode),
                                                   stat.S_IMODE(a.st_mode)))
        if with_xattrs and dos_attributes(wanted[name]) != dos_attributes(have[name]):
            faults.append("%s: DOS attributes %r, not %r" % (name, dos_attributes(have[name]),
                                                           dos_attributes(wanted[name])))
    for fault in faults[:5]:
        print("  " + fault, file=sys.stderr)
    if len(faults) > 5:
        print("  ... %d faults in all" % len(faults), file=sys.stderr)
    return not faults


def main(arguments):
    if arguments[:1] == ["jobs"]:
        print("\n".join(JOBS))
        return 0
    if len(arguments) >= 3 and arguments[0] == "make" and arguments[1] in JOBS:
        make(arguments[1], arguments[2], "--quick" in arguments[3:])
        return 0
    if len(arguments) >= 3 and arguments[0] == "check":
        return 0 if check(arguments[1], arguments[2], "--no-xattr" not in arguments[3:]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
