#!/usr/bin/env python3
"""Write a synthetic directory tree for benchmarking vemo.

The tree is a pure function of (count, seed, profile): the whole plan is drawn
from one seeded generator before anything touches the disk, and only then are
the files written, in parallel, in whatever order the workers get to them.

Profiles:
  mixed     nested tree, file sizes mostly 0-64 KiB, a few up to 4 MiB (sparse)
  compact   the same shape with sizes mostly 0-4 KiB, for million-file trees
  samesize  COUNT files of one size (4096 bytes) with distinct first bytes in a
            few flat directories, plus a few byte-identical copies
  lookalike nested tree of real (not sparse) data, mostly small files, about
            a third of them in groups of byte-identical copies, and families
            of same-size files that differ only in their first block, in the
            middle or in the last byte; no hidden entries, links or holes
  smallalike
            lookalike with files of at most 16 KiB (mean about 2.4 KB, against
            18.6 KB), for million-file trees of real data
  hardlink  lookalike where a quarter of the names are hard links to another
            file of the tree, mostly in another directory, up to 6 names to a
            file, some of them the only copies of their file
  largeclass
            classes of 17-600 files of one size (5 KiB - 256 KiB) that share
            their first 4 KiB: in some all files are equal, in the others
            several contents each held by one or more files, differing after
            the first block (around the middle, in the last byte, or
            anywhere past the first block); a fifth of the files are loners
            of lookalike sizes

Every profile has a generator tag (--generator-tag PROFILE prints it): it
names the version of the profile's output, and changes whenever a tree of
the same count and seed would come out different, so that a tree recorded
with an older tag is generated anew.
"""

import argparse
import math
import os
import random
import sys
from multiprocessing import Pool

MAX_DEPTH = 6
MAX_SUBDIRS = 24
MIN_ENTRIES, MAX_ENTRIES = 10, 200
COPY_FRACTION = 0.06
BASE_MTIME = 1420070400          # 2015-01-01 00:00:00 UTC
MTIME_SPAN = 9 * 365 * 86400

COMMON_NAMES = [
    "README.md", "index.js", "Makefile", "__init__.py", "LICENSE",
    "package.json", "main.c", "main.cpp", "utils.py", "setup.py",
    "CMakeLists.txt", "config.yaml", "index.html", "style.css", "app.js",
    "Cargo.toml", "go.mod", "build.gradle", "pom.xml", "Dockerfile",
    "requirements.txt", "CHANGELOG.md", "test.py", "conftest.py", "util.h",
    "types.ts", "index.ts", "mod.rs", "lib.rs", "notes.txt", "thumbs.db",
    "desktop.ini", "favicon.ico", "logo.png", "data.csv", "schema.sql",
]
NUMBERED_PATTERNS = [
    "file{:04d}.txt", "img_{:04d}.jpg", "part-{:05d}.log", "test_{:03d}.py",
    "chunk{:03d}.bin", "page{:03d}.html", "track{:02d}.mp3", "v{:d}.json",
]
EXTENSIONS = [".txt", ".c", ".h", ".py", ".js", ".json", ".md", ".o", ".dat",
              ".png", ".log", ".xml", ".cfg", ".bak", ""]
DIR_NAMES = [
    "src", "lib", "docs", "test", "tests", "include", "build", "bin", "pkg",
    "vendor", "assets", "images", "scripts", "config", "data", "tmp", "old",
    "backup", "node_modules", "dist", "util", "core", "api", "examples",
    "resources", "static", "templates", "modules", "archive", "photos",
]
HIDDEN_DIR_NAMES = [".git", ".cache", ".config", ".venv", ".idea"]
HIDDEN_FILE_NAMES = [".gitignore", ".editorconfig", ".env", ".DS_Store",
                     ".npmrc", ".clang-format"]

GENERATOR_TAGS = {
    "mixed": "mixed-1", "compact": "compact-1", "samesize": "samesize-1",
    "lookalike": "lookalike-1", "smallalike": "smallalike-1",
    "hardlink": "hardlink-1", "largeclass": "largeclass-1",
}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    if len(sys.argv) == 3 and sys.argv[1] == "--generator-tag":
        if sys.argv[2] not in GENERATOR_TAGS:
            sys.exit("make_tree: no profile {}".format(sys.argv[2]))
        print(GENERATOR_TAGS[sys.argv[2]])
        sys.exit(0)
    p.add_argument("dest", help="directory to create (must not exist or be empty)")
    p.add_argument("count", type=int, help="number of regular files (names) to write")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--profile", choices=sorted(GENERATOR_TAGS), default="mixed")
    p.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                   help="parallel writers (does not affect the tree)")
    args = p.parse_args()
    if args.count < 1:
        p.error("count must be positive")
    return args


def draw_mtime(rng):
    return BASE_MTIME + rng.randrange(MTIME_SPAN)


def draw_size(rng, profile):
    r = rng.random()
    if r < 0.08:
        return 0
    if profile == "compact":
        if r < 0.999:
            return int(math.exp(rng.uniform(0, math.log(4096))))
        return rng.randrange(4096, 256 * 1024)
    if r < 0.995:
        return int(math.exp(rng.uniform(0, math.log(64 * 1024))))
    return rng.randrange(64 * 1024, 4 * 1024 * 1024)


class Plan:
    """Directories (relative paths, parents first) and files to write."""

    def __init__(self):
        self.dirs = []
        self.files = []      # (dir index, name, size, mtime, content id)
        self.symlinks = []   # (link path, target)
        self.links = {}      # file index -> index of the file it is a hard link to


def plan_dirs(rng, plan, wanted, hidden=True):
    """Random recursive tree: each new directory hangs under a random open one."""
    plan.dirs.append("")
    depth, children, taken = [0], [0], [set()]
    open_dirs = [0]
    while len(plan.dirs) < wanted and open_dirs:
        slot = rng.randrange(len(open_dirs))
        parent = open_dirs[slot]
        name = draw_dir_name(rng, taken[parent], hidden)
        taken[parent].add(name)
        index = len(plan.dirs)
        plan.dirs.append(os.path.join(plan.dirs[parent], name))
        depth.append(depth[parent] + 1)
        children.append(0)
        taken.append(set())
        children[parent] += 1
        if children[parent] >= MAX_SUBDIRS:
            open_dirs[slot] = open_dirs[-1]
            open_dirs.pop()
        # Hidden directories stay leaves so they hide a few files, not subtrees.
        if depth[index] < MAX_DEPTH and not name.startswith("."):
            open_dirs.append(index)
    return taken


def draw_dir_name(rng, taken, hidden=True):
    r = rng.random()
    if r < 0.03:
        name = rng.choice(HIDDEN_DIR_NAMES if hidden else DIR_NAMES)
    elif r < 0.6:
        name = rng.choice(DIR_NAMES)
    else:
        name = "{}{}".format(rng.choice(DIR_NAMES), rng.randrange(1, 100))
    while name in taken:
        name = "{}_{}".format(name, rng.randrange(1000))
    return name


def draw_file_name(rng, taken, numbered_range, serial, hidden=True):
    r = rng.random()
    if r < 0.02:
        name = rng.choice(HIDDEN_FILE_NAMES if hidden else COMMON_NAMES)
    elif r < 0.25:
        name = rng.choice(COMMON_NAMES)
    elif r < 0.60:
        name = rng.choice(NUMBERED_PATTERNS).format(rng.randrange(numbered_range))
    else:
        name = "f{:x}{}".format(serial, rng.choice(EXTENSIONS))
    if name in taken:
        name = "u{:x}_{}".format(serial, name)
    return name


def split_files(rng, total, ndirs):
    """File counts per directory, each about 10-200 entries, summing to total."""
    weights = [rng.uniform(MIN_ENTRIES, MAX_ENTRIES) for _ in range(ndirs)]
    scale = total / sum(weights)
    counts = [int(w * scale) for w in weights]
    for i in range(total - sum(counts)):
        counts[i % ndirs] += 1
    return counts


def plan_tree(rng, count, profile):
    plan = Plan()
    mean_entries = (MIN_ENTRIES + MAX_ENTRIES) / 2
    taken = plan_dirs(rng, plan, max(1, round(count / (mean_entries - 3))))
    ndirs = len(plan.dirs)
    counts = split_files(rng, count, ndirs)
    numbered_range = max(10, count // 40)
    recent = []
    serial = 0
    # Copies are taken out of the per-directory budget, so the total stays exact.
    for d in range(ndirs):
        for _ in range(counts[d]):
            serial += 1
            source = draw_copy_source(rng, plan.files, recent)
            if source and source[0] != d and source[1] not in taken[d]:
                _, name, size, mtime, content = source
            else:
                name = draw_file_name(rng, taken[d], numbered_range, serial)
                size, mtime, content = draw_size(rng, profile), draw_mtime(rng), serial
            taken[d].add(name)
            plan.files.append((d, name, size, mtime, content))
    add_symlinks(rng, plan)
    return plan


def draw_copy_source(rng, files, recent):
    """For about COPY_FRACTION of files, an earlier file to copy; recent sources
    are reused so that groups grow past pairs."""
    if not files or rng.random() >= COPY_FRACTION:
        return None
    if recent and rng.random() < 0.4:
        return recent[rng.randrange(len(recent))]
    source = files[rng.randrange(len(files))]
    recent.append(source)
    if len(recent) > 50:
        recent.pop(0)
    return source


def add_symlinks(rng, plan):
    some_file = plan.files[rng.randrange(len(plan.files))]
    file_target = os.path.join(plan.dirs[some_file[0]], some_file[1])
    plan.symlinks.append(("link-to-file", file_target))
    if len(plan.dirs) > 1:
        plan.symlinks.append(("link-to-dir", plan.dirs[1 + rng.randrange(len(plan.dirs) - 1)]))
    plan.symlinks.append((os.path.join(plan.dirs[-1], "dangling-link"), "no/such/file"))


SAMESIZE_SIZE = 4096
SAMESIZE_DIRS = ["a", "b", "c", "d", "e"]


def plan_samesize(rng, count):
    plan = Plan()
    plan.dirs = [""] + SAMESIZE_DIRS
    copies = max(2, count // 200)
    originals = count - copies
    for i in range(originals):
        d = 1 + i % len(SAMESIZE_DIRS)
        plan.files.append((d, "s{:06d}.bin".format(i), SAMESIZE_SIZE, draw_mtime(rng), i + 1))
    for j in range(copies):
        d, _, size, mtime, content = plan.files[rng.randrange(originals)]
        d = 1 + (d % len(SAMESIZE_DIRS))
        plan.files.append((d, "copy{:04d}.bin".format(j), size, mtime, content))
    return plan


# lookalike: every file holds real bytes, a slice of one pseudo-random pool
# (the same in every writer, drawn from the seed), possibly with a few bytes
# flipped.  A "content" is (size, pool offset, edits); files that share a
# content are byte-identical copies, and the members of a family share a size
# and a pool offset and differ by their edits.
LOOK_POOL = 16 * 1024 * 1024
LOOK_EMPTY = 0.03              # empty files, among single contents
LOOK_LARGE = 0.003             # 256 KiB - 4 MiB, among single contents
LOOK_SMALL_MAX = 128 * 1024    # the rest: log-uniform 1 B - 128 KiB
LOOK_FAMILY_MIN, LOOK_FAMILY_MAX = 512, 128 * 1024
LOOK_FAMILY = 0.048            # chance that a new content starts a family
LOOK_COPIED = 0.156            # chance that a content is held by 2-8 files
LOOK_KEEP_NAME = 0.5           # a copy keeps its original's name and mtime
LOOK_FAMILY_NAME = 0.3         # a family member takes its base's name and mtime
BLOCK = 4096
EDIT_KINDS = ("first", "middle", "last")


# The sizes of lookalike and smallalike: the share of 256 KiB - 4 MiB files,
# the largest small file and the largest family member.
LOOK_SIZES = {
    "lookalike": (LOOK_LARGE, LOOK_SMALL_MAX, LOOK_FAMILY_MAX),
    "smallalike": (0.0, 16 * 1024, 16 * 1024),
}


def draw_look_size(rng, sizes):
    large, small_max, _ = sizes
    r = rng.random()
    if r < LOOK_EMPTY:
        return 0
    if r < LOOK_EMPTY + large:
        return rng.randrange(256 * 1024, 4 * 1024 * 1024)
    return int(math.exp(rng.uniform(0, math.log(small_max))))


def draw_edit(rng, size):
    """One flipped byte: in the first block, around the middle, or the last."""
    kind = rng.choice(EDIT_KINDS)
    if kind == "first":
        pos = rng.randrange(min(size, BLOCK))
    elif kind == "middle":
        spread = size // 8
        pos = size // 2 + rng.randrange(-spread, spread + 1)
    else:
        pos = size - 1
    return (pos, 1 + rng.randrange(255))


def draw_copies(rng):
    """How many files hold one content: mostly 1, else 2-8, pairs the likeliest."""
    if rng.random() >= LOOK_COPIED:
        return 1
    return 2 + min(6, int(rng.expovariate(0.9)))


def plan_lookalike(rng, count, sizes=LOOK_SIZES["lookalike"]):
    plan = Plan()
    mean_entries = (MIN_ENTRIES + MAX_ENTRIES) / 2
    taken = plan_dirs(rng, plan, max(1, round(count / mean_entries)), hidden=False)
    ndirs = len(plan.dirs)
    numbered_range = max(10, count // 40)
    contents = []      # (size, pool offset, edits)
    instances = []     # (content index, name or None, mtime or None)
    serial = [0]

    def fresh_name(taken_here=()):
        serial[0] += 1
        return draw_file_name(rng, taken_here, numbered_range, serial[0], hidden=False)

    while len(instances) < count:
        if rng.random() < LOOK_FAMILY:
            size = int(math.exp(rng.uniform(math.log(LOOK_FAMILY_MIN),
                                            math.log(sizes[2]))))
            offset = rng.randrange(LOOK_POOL - size)
            members, seen = [()], {()}
            for _ in range(rng.randrange(1, 10)):
                edits = (draw_edit(rng, size),)
                if edits not in seen:
                    seen.add(edits)
                    members.append(edits)
            base_name, base_mtime = None, None
            for i, edits in enumerate(members):
                contents.append((size, offset, edits))
                name = mtime = None
                if i == 0:
                    base_name = fresh_name()
                    base_mtime = draw_mtime(rng)
                    name, mtime = base_name, base_mtime
                elif rng.random() < LOOK_FAMILY_NAME:
                    name, mtime = base_name, base_mtime
                add_instances(rng, instances, len(contents) - 1, name, mtime, fresh_name)
        else:
            size = draw_look_size(rng, sizes)
            contents.append((size, rng.randrange(LOOK_POOL - size + 1), ()))
            add_instances(rng, instances, len(contents) - 1, None, None, fresh_name)
    del instances[count:]
    rng.shuffle(instances)
    counts = split_files(rng, count, ndirs)
    at = 0
    for d in range(ndirs):
        for _ in range(counts[d]):
            content, name, mtime = instances[at]
            at += 1
            if name is None:
                name = fresh_name(taken[d])
            elif name in taken[d]:
                serial[0] += 1
                name = "u{:x}_{}".format(serial[0], name)
            if mtime is None:
                mtime = draw_mtime(rng)
            taken[d].add(name)
            plan.files.append((d, name, contents[content][0], mtime, content))
    plan.contents = contents
    return plan


def add_instances(rng, instances, content, name, mtime, fresh_name):
    """The files holding one content: the first as given, the copies keeping
    the first one's name and mtime or left to draw their own."""
    copies = draw_copies(rng)
    if name is None and copies > 1:
        name, mtime = fresh_name(), draw_mtime(rng)
    instances.append((content, name, mtime))
    for _ in range(copies - 1):
        if rng.random() < LOOK_KEEP_NAME:
            instances.append((content, name, mtime))
        else:
            instances.append((content, None, None))


HARDLINK_SHARE = 0.25         # names that are hard links to another file
HARDLINK_AGAIN = 0.5          # a link goes to a file linked to before
HARDLINK_MAX_NAMES = 6
HARDLINK_SAME_DIR = 0.1       # a link in its file's own directory
HARDLINK_OWN_NAME = 0.4       # a link takes its file's name (in another directory)


def plan_hardlink(rng, count):
    """lookalike, then a quarter of the names turned into hard links: a name
    gives up its own content and becomes another name of an earlier file."""
    plan = plan_lookalike(rng, count)
    files = plan.files
    taken = [set() for _ in plan.dirs]
    for d, name, _, _, _ in files:
        taken[d].add(name)
    names = {}               # target -> how many names it has
    recent = []
    order = list(range(len(files)))
    rng.shuffle(order)
    wanted = int(len(files) * HARDLINK_SHARE)
    for i in order:
        if len(plan.links) >= wanted:
            break
        if i in names:
            continue
        if recent and rng.random() < HARDLINK_AGAIN:
            j = recent[rng.randrange(len(recent))]
        else:
            j = order[rng.randrange(len(order))]
        if j == i or j in plan.links or names.get(j, 1) >= HARDLINK_MAX_NAMES:
            continue
        d, name = files[i][0], files[i][1]
        if d == files[j][0] and rng.random() >= HARDLINK_SAME_DIR:
            continue
        if d != files[j][0] and rng.random() < HARDLINK_OWN_NAME and files[j][1] not in taken[d]:
            taken[d].discard(name)
            name = files[j][1]
            taken[d].add(name)
        _, _, size, mtime, content = files[j]
        files[i] = (d, name, size, mtime, content)
        plan.links[i] = j
        names[j] = names.get(j, 1) + 1
        if j not in recent:
            recent.append(j)
            if len(recent) > 50:
                recent.pop(0)
    return plan


LARGE_CLASS_MIN, LARGE_CLASS_MAX = 17, 600
LARGE_SIZE_MIN, LARGE_SIZE_MAX = 5 * 1024, 256 * 1024
LARGE_ALL_EQUAL = 0.2         # a class whose files are all equal
LARGE_LONERS = 0.2            # files outside the classes


def draw_late_edit(rng, size):
    """One flipped byte past the first block: around the middle, the last
    byte, or anywhere after the first block."""
    kind = rng.randrange(3)
    if kind == 0:
        spread = size // 8
        pos = max(BLOCK, size // 2 + rng.randrange(-spread, spread + 1))
    elif kind == 1:
        pos = size - 1
    else:
        pos = rng.randrange(BLOCK, size)
    return (pos, 1 + rng.randrange(255))


def plan_largeclass(rng, count):
    """Classes of many same-size files sharing their first block, and loners."""
    plan = Plan()
    taken = plan_dirs(rng, plan, max(1, round(count / ((MIN_ENTRIES + MAX_ENTRIES) / 2))),
                      hidden=False)
    numbered_range = max(10, count // 40)
    contents, instances = [], []     # instances: content index, name or None
    in_classes = int(count * (1 - LARGE_LONERS))
    while len(instances) < in_classes:
        members = int(math.exp(rng.uniform(math.log(LARGE_CLASS_MIN),
                                           math.log(LARGE_CLASS_MAX))))
        size = int(math.exp(rng.uniform(math.log(LARGE_SIZE_MIN), math.log(LARGE_SIZE_MAX))))
        offset = rng.randrange(LOOK_POOL - size)
        first = len(contents)
        contents.append((size, offset, ()))
        if rng.random() >= LARGE_ALL_EQUAL:
            seen = {()}
            for _ in range(1 + rng.randrange(max(1, members // 3))):
                edits = (draw_late_edit(rng, size),)
                if edits not in seen:
                    seen.add(edits)
                    contents.append((size, offset, edits))
        variants = len(contents) - first
        name = None
        for _ in range(members):
            # Half the names of a class are one name, as copies often are.
            if rng.random() < 0.5:
                if name is None:
                    name = draw_file_name(rng, (), numbered_range, len(instances), hidden=False)
                instances.append((first + rng.randrange(variants), name))
            else:
                instances.append((first + rng.randrange(variants), None))
    while len(instances) < count:
        size = draw_look_size(rng, LOOK_SIZES["lookalike"])
        contents.append((size, rng.randrange(LOOK_POOL - size + 1), ()))
        instances.append((len(contents) - 1, None))
    del instances[count:]
    rng.shuffle(instances)
    counts = split_files(rng, count, len(plan.dirs))
    at, serial = 0, count
    for d in range(len(plan.dirs)):
        for _ in range(counts[d]):
            content, name = instances[at]
            at += 1
            serial += 1
            if name is None:
                name = draw_file_name(rng, taken[d], numbered_range, serial, hidden=False)
            elif name in taken[d]:
                name = "u{:x}_{}".format(serial, name)
            taken[d].add(name)
            plan.files.append((d, name, contents[content][0], draw_mtime(rng), content))
    plan.contents = contents
    return plan


def lookalike_summary(plan):
    """Files held by a content that other files hold too, and files whose
    content has a same-size lookalike (a family member other than itself)."""
    holders, family = {}, {}
    for f in plan.files:
        holders[f[4]] = holders.get(f[4], 0) + 1
    for index, (size, offset, _) in enumerate(plan.contents):
        if index in holders:
            family.setdefault((size, offset), []).append(index)
    copied = sum(n for n in holders.values() if n > 1)
    lookalike = sum(holders[i] for members in family.values() if len(members) > 1
                    for i in members)
    summary = "{} files in groups of copies, {} with a same-size lookalike".format(
        copied, lookalike)
    if plan.links:
        summary += ", {} names hard links to {} files".format(
            len(plan.links), len(set(plan.links.values())))
    return summary


def content_of(content_id, size, samesize):
    """Short content: an id header, the rest is zeros (sparse past the header)."""
    if samesize:
        head = "{:08x}".format((content_id * 2654435761) & 0xFFFFFFFF).encode()
        body = (head * (size // len(head) + 1))[:size]
        return body
    return ("vemo-bench {}\n".format(content_id).encode())[:size]


_worker = {}


def init_worker(dest, dirs, samesize, contents=None, pool_seed=None):
    _worker.update(dest=dest, dirs=dirs, samesize=samesize, contents=contents)
    if contents is not None:
        _worker["pool"] = memoryview(random.Random(pool_seed).randbytes(LOOK_POOL))


def lookalike_bytes(content):
    size, offset, edits = _worker["contents"][content]
    data = _worker["pool"][offset:offset + size]
    if edits:
        data = bytearray(data)
        for pos, mask in edits:
            data[pos] ^= mask
    return data


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def write_files(files):
    dest, dirs, samesize = _worker["dest"], _worker["dirs"], _worker["samesize"]
    lookalike = _worker["contents"] is not None
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    for d, name, size, mtime, content in files:
        if name is None:
            continue            # a hard link, made once its file is written
        path = os.path.join(dest, dirs[d], name)
        fd = os.open(path, flags, 0o644)
        try:
            if lookalike:
                write_all(fd, lookalike_bytes(content))
            else:
                data = content_of(content, size, samesize)
                if data:
                    os.write(fd, data)
                if size > len(data):
                    os.ftruncate(fd, size)
            os.utime(fd, (mtime, mtime))
        finally:
            os.close(fd)
    return len(files)


def realise(dest, plan, samesize, jobs, pool_seed=None):
    for rel in plan.dirs:
        os.makedirs(os.path.join(dest, rel), exist_ok=True)
    batch = 2000
    to_write = [(f[0], None) + f[2:] if i in plan.links else f
                for i, f in enumerate(plan.files)] if plan.links else plan.files
    work = [to_write[i:i + batch] for i in range(0, len(to_write), batch)]
    setup = (dest, plan.dirs, samesize, getattr(plan, "contents", None), pool_seed)
    written = 0
    if jobs > 1:
        with Pool(jobs, initializer=init_worker, initargs=setup) as pool:
            for n in pool.imap_unordered(write_files, work):
                written += n
    else:
        init_worker(*setup)
        for files in work:
            written += write_files(files)
    for i, j in sorted(plan.links.items()):
        os.link(os.path.join(dest, plan.dirs[plan.files[j][0]], plan.files[j][1]),
                os.path.join(dest, plan.dirs[plan.files[i][0]], plan.files[i][1]))
    for link, target in plan.symlinks:
        os.symlink(target, os.path.join(dest, link))
        os.utime(os.path.join(dest, link), (BASE_MTIME, BASE_MTIME), follow_symlinks=False)
    for rel in reversed(plan.dirs):
        os.utime(os.path.join(dest, rel), (BASE_MTIME, BASE_MTIME))
    return written


def main():
    args = parse_args()
    if os.path.isdir(args.dest) and os.listdir(args.dest):
        sys.exit("make_tree: {} exists and is not empty".format(args.dest))
    key = "{}:{}:{}".format(args.profile, args.count, args.seed)
    rng = random.Random(key)
    if args.profile == "samesize":
        plan = plan_samesize(rng, args.count)
    elif args.profile in LOOK_SIZES:
        plan = plan_lookalike(rng, args.count, LOOK_SIZES[args.profile])
    elif args.profile == "hardlink":
        plan = plan_hardlink(rng, args.count)
    elif args.profile == "largeclass":
        plan = plan_largeclass(rng, args.count)
    else:
        plan = plan_tree(rng, args.count, args.profile)
    written = realise(args.dest, plan, args.profile == "samesize", args.jobs,
                      pool_seed=key + ":pool")
    total = sum(f[2] for f in plan.files)
    print("make_tree: {} files, {} directories, {:.1f} MiB apparent, in {}".format(
        written, len(plan.dirs), total / 2**20, args.dest))
    if hasattr(plan, "contents"):
        print("make_tree: " + lookalike_summary(plan))


if __name__ == "__main__":
    main()
