#!/usr/bin/env python3
"""End-to-end: vemo on a real sshfs mount of a tree that changes on the server.

tests/e2e_share_test.py [VEMO [VEMO_TESTS]]

Starts an sshd of its own on 127.0.0.1 (throw-away keys, config and pid
file in a scratch folder), mounts a scratch "server" folder with sshfs, and
runs vemo on the mount while the harness changes the exported folder behind
the client's back, as another user of the server does. The client caches
attributes and directory entries for 20 s and gives a node a new inode
number once the kernel forgets it; only an open or a read reaches the
server. Each case counts its runs and the bad outcomes by kind, on a fresh
tree each run, and a table sums them up; any bad outcome fails the test.

VEMO (or the first argument) names the binary; VEMO_SHARE_RUNS the runs of
each case; VEMO_SHARE_CASES which of them ("1,3"; all when unset);
VEMO_TESTS (or the second argument) the gtest binary whose live-tree cases
(case 5) are run again on the mount. Needs root (sshd, a mount,
drop_caches); otherwise skipped with status 77.
"""

import collections
import ctypes
import os
import struct
import random
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
DEFAULT_RUNS = 10
PROMPT = "Enter list of files to delete (hit CR for none)\n"
RUN_TIMEOUT = 180  # seconds for one vemo run; past it the run counts as hung
MTIME = 1_000_000_000  # whole seconds: sshfs keeps no fractions


class setup_failed(Exception):
    pass


# ---------------------------------------------------------------- the share


class share:
    """sshd on a free port of 127.0.0.1 and the exported folder mounted.

    Always unmounted and stopped on leaving, by the sshd's own process id.
    """

    def __init__(self, scratch):
        self.scratch = scratch
        self.exported = os.path.join(scratch, "server")
        self.mount = os.path.join(scratch, "mnt")
        self.pid_file = os.path.join(scratch, "sshd.pid")
        self.mounted = False
        self.serial = 0

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        for tool in ("/usr/sbin/sshd", shutil.which("sshfs") or "sshfs", shutil.which("ssh-keygen") or "ssh-keygen"):
            if not os.path.exists(tool):
                raise setup_failed(f"{tool} is missing (.ci/install_missing installs it)")
        os.makedirs(self.exported)
        os.makedirs(self.mount)
        keys = {}
        for key in ("host_key", "user_key"):
            keys[key] = os.path.join(self.scratch, key)
            check_call(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys[key]])
        shutil.copy(keys["user_key"] + ".pub", os.path.join(self.scratch, "authorized_keys"))
        port = free_port()
        config = os.path.join(self.scratch, "sshd_config")
        with open(config, "w") as f:
            f.write("\n".join([
                f"Port {port}", "ListenAddress 127.0.0.1", f"HostKey {keys['host_key']}",
                f"PidFile {self.pid_file}", f"AuthorizedKeysFile {self.scratch}/authorized_keys",
                "PermitRootLogin prohibit-password", "PasswordAuthentication no",
                "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no",
                "Subsystem sftp internal-sftp", "LogLevel ERROR", ""]))
        # sshd insists on its privilege separation directory.
        os.makedirs("/run/sshd", exist_ok=True)
        log = os.path.join(self.scratch, "sshd.log")
        check_call(["/usr/sbin/sshd", "-f", config, "-E", log])
        wait_for_port(port, log)
        options = (f"port={port},IdentityFile={keys['user_key']},IdentitiesOnly=yes,BatchMode=yes,"
                   "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR")
        check_call(["sshfs", "-F", "/dev/null", "-o", options, f"root@127.0.0.1:{self.exported}", self.mount])
        self.mounted = os.path.ismount(self.mount)
        if not self.mounted:
            raise setup_failed(f"sshfs reported success but {self.mount} is not a mount point")

    def stop(self):
        if self.mounted or os.path.ismount(self.mount):
            if subprocess.call(["fusermount", "-u", self.mount], stderr=subprocess.DEVNULL) != 0:
                subprocess.call(["umount", "-l", self.mount])
            self.mounted = False
        try:
            with open(self.pid_file) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass

    def fresh(self, label):
        """A new folder for one run: its path on the server and on the mount.

        Never seen by the client before, so nothing of it is cached."""
        self.serial += 1
        name = f"{label}-{self.serial}"
        server = os.path.join(self.exported, name)
        os.makedirs(server)
        return server, os.path.join(self.mount, name)


def check_call(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise setup_failed(f"{' '.join(cmd)}: status {r.returncode}: {r.stdout.strip()}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, log):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    with open(log) as f:
        raise setup_failed(f"sshd does not answer on port {port}: {f.read().strip()}")


def forget_inodes():
    """Makes the kernel forget dentries and inodes; sshfs then numbers anew."""
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("2\n")
    except OSError as e:
        raise setup_failed(f"cannot drop the kernel's caches: {e}")


# ----------------------------------------------------------- running vemo


class result:
    def __init__(self, out, err, status):
        self.out, self.err, self.status = out, err, status  # status None: hung, killed


def limit_files(nofile):
    if nofile is None:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))


def run_vemo(vemo, args, nofile=None):
    p = subprocess.Popen([vemo] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, preexec_fn=limit_files(nofile))
    try:
        out, err = p.communicate(timeout=RUN_TIMEOUT)
        return result(out.decode(errors="replace"), err.decode(errors="replace"), p.returncode)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return result(out.decode(errors="replace"), err.decode(errors="replace"), None)


def drive_vemo(vemo, args, answer):
    """Runs vemo -i, answering each delete menu as it comes.

    answer(menu) gets the menu's entries {number: path} and returns the line
    to send; it runs while vemo waits for it."""
    p = subprocess.Popen([vemo] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = []
    reader = threading.Thread(target=lambda: err.append(p.stderr.read()), daemon=True)
    reader.start()
    out, seen, hung = b"", 0, False
    deadline = time.monotonic() + RUN_TIMEOUT
    while True:
        ready, _, _ = select.select([p.stdout], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            hung = True
            p.kill()
            break
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            break
        out += chunk
        text = out.decode(errors="replace")
        at = text.find(PROMPT, seen)
        while at >= 0:
            line = answer(menu_entries(text[seen:at]))
            seen = at + len(PROMPT)
            try:
                p.stdin.write(line.encode() + b"\n")
                p.stdin.flush()
            except BrokenPipeError:
                pass
            at = text.find(PROMPT, seen)
    try:
        p.stdin.close()
    except BrokenPipeError:
        pass
    status = p.wait()
    reader.join()
    return result(out.decode(errors="replace"), b"".join(err).decode(errors="replace"), None if hung else status)


MEMBER = re.compile(r"^(?:(\d+)\))?\t(.*)$")
HEADER = re.compile(r"^(?:file (.*) found in directories|.* found):$")


def groups_of(text):
    """The groups a report lists: each a list of (menu number or None, path)."""
    groups, name = [], None  # name: None outside a group, "" where members are paths
    for line in text.split("\n"):
        member, header = MEMBER.match(line), HEADER.match(line)
        if member and name is not None:
            path = os.path.join(member.group(2), name) if name else member.group(2)
            groups[-1].append((int(member.group(1)) if member.group(1) else None, path))
        elif header:
            name = header.group(1) or ""
            groups.append([])
        else:
            name = None
    return [g for g in groups if g]


def menu_entries(text):
    """{number: path} of the last menu in text."""
    groups = groups_of(text)
    return {n: path for n, path in groups[-1]} if groups else {}


def paths_of(text):
    return [{path for _, path in g} for g in groups_of(text)]


# ------------------------------------------------------------ the tallies


class row:
    """One case under one variant: its runs and, by kind, the runs with a
    bad outcome."""

    def __init__(self, case, variant):
        self.case, self.variant = case, variant
        self.runs = 0
        self.bad = collections.Counter()
        self.seen = collections.Counter()
        self.example = {}

    def note(self, kind, detail=""):
        self.bad[kind] += 1
        self.example.setdefault(kind, detail)

    def observe(self, kind, detail=""):
        """Counts what the share hides from any client, told but no fault."""
        self.seen[kind] += 1
        self.example.setdefault(kind, detail)


def write_file(path, data, mtime=MTIME):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def note_run(r, res):
    r.runs += 1
    if res.status is None:
        r.note("hung or killed", res.err[-200:])
    elif res.status != 0:
        r.note(f"exit status {res.status}", res.err[-200:])


# --------------------------------------------------------------- the cases


def moved_after_listing(s, vemo, runs):
    """A file moved on the server after the client listed its old folder.

    The client's listing of the old folder is cached; the new folder, not
    listed before, is read from the server: two names of one file."""
    rows = []
    for variant, args in (("default", []), ("-mn", ["-mn"]), ("-i", ["-i"])):
        r = row("1 moved after its folder was listed", variant)
        for _ in range(runs):
            server, client = s.fresh("moved")
            write_file(f"{server}/old/moved.txt", b"the only copy\n")
            write_file(f"{server}/old/other.txt", b"another file\n")
            for pair in ("one", "two"):
                write_file(f"{server}/pair/{pair}/pair.txt", b"a true pair\n")
            os.makedirs(f"{server}/new")
            # As any earlier run or file manager does.
            subprocess.run(["ls", "-l", f"{client}/old"], stdout=subprocess.DEVNULL, check=True)
            os.rename(f"{server}/old/moved.txt", f"{server}/new/moved.txt")
            names = {f"{client}/old/moved.txt", f"{client}/new/moved.txt"}

            def choose_new_name(menu):
                return next((str(n) for n, path in menu.items() if path == f"{client}/new/moved.txt"), "")

            if variant == "-i":
                res = drive_vemo(vemo, args + [client], choose_new_name)
            else:
                res = run_vemo(vemo, args + [client])
            note_run(r, res)
            groups = paths_of(res.out)
            if any(g & names for g in groups):
                r.note("file offered as its own duplicate", res.out)
            if {f"{client}/pair/one/pair.txt", f"{client}/pair/two/pair.txt"} not in groups:
                r.note("true pair not reported", res.out)
            if not os.path.exists(f"{server}/new/moved.txt"):
                r.note("only copy deleted", res.out)
            shutil.rmtree(server)
        rows.append(r)
    return rows


def kept_rewritten_at_menu(s, vemo, runs):
    """The file to be kept rewritten on the server while vemo waits at the menu.

    Its cached attributes still say it is the file listed. Under the default
    criteria a rewrite that keeps the size and the time is a file that
    still matches by name, size and date: only the other size is a fault
    there."""
    rows = []
    variants = (("default, other size", [], "size"), ("-mc, same size and time", ["-mc"], "bytes"),
                ("-mc, other size", ["-mc"], "size"))
    for variant, args, rewrite in variants:
        r = row("2 kept copy rewritten at the menu", variant)
        for _ in range(runs):
            server, client = s.fresh("kept")
            contents = b"the same bytes in both\n" * 40
            kept, chosen = f"{server}/a/f.bin", f"{server}/b/f.bin"
            write_file(kept, contents)
            write_file(chosen, contents)
            offered = []

            def rewrite_and_choose(menu):
                by_path = {path: n for n, path in menu.items()}
                number = by_path.get(f"{client}/b/f.bin")
                if number is None or f"{client}/a/f.bin" not in by_path:
                    return ""
                offered.append(True)
                with open(kept, "r+b") as f:
                    f.write(contents.upper() if rewrite == "bytes" else contents + b"and more\n")
                os.utime(kept, (MTIME, MTIME))
                return str(number)

            res = drive_vemo(vemo, ["-i"] + args + [client], rewrite_and_choose)
            note_run(r, res)
            if not offered:
                r.note("pair not offered", res.out)
            elif not os.path.exists(chosen):
                r.note("chosen deleted though the kept copy changed", res.out)
            shutil.rmtree(server)
        rows.append(r)
    return rows


# Case 3's files: all of one size, alike but for their first block (its
# head) and their last (its tail), each 0 or 1. Two pairs of names are
# exchanged again and again through a third name, each pair holding a 00
# file and an 11 file: a name read partly before an exchange and partly
# after reads as 01 or 10, which no exchanged name ever holds.
EXCHANGE_SIZE = 4 << 20
EXCHANGE_COPIES = 10  # of each kind
PAIRS = (("k00-0.bin", "k11-0.bin", "k00-0.tmp"), ("k00-1.bin", "k11-1.bin", "k00-1.tmp"))


def exchange_contents(head, tail, filler):
    body = filler * (EXCHANGE_SIZE // len(filler))
    return bytes([head]) * 4096 + body[4096:-4096] + bytes([tail]) * 4096


def kind_of(path):
    with open(path, "rb") as f:
        head = f.read(1)
        f.seek(-1, os.SEEK_END)
        return head + f.read(1)


def kinds_a_name_holds(name):
    if any(name in names for names in PAIRS):
        return {b"\0\0", b"\1\1"}
    return {bytes([int(name[1]), int(name[2])])}


def mixed_group(names):
    """True when the names never hold equal bytes at one time, as no file
    does that the server holds: bytes of two files read as one."""
    return not set.intersection(*(kinds_a_name_holds(n) for n in names))


def pair_group(names):
    """True when a group holds both names of one exchanged pair: one file
    read under each of its names in turn as the server exchanged them. SFTP
    tells a client no file identity, so no client can tell that from two
    equal files; the check before a delete compares their bytes again."""
    return any(len(names & set(pair)) > 1 for pair in PAIRS)


class exchanger:
    """Exchanges each pair by renames on the server (a to tmp, b to a, tmp
    to b) on a thread of its own until stopped."""

    def __init__(self, folder):
        self.folder, self.exchanges = folder, 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping.is_set():
            for pair in PAIRS:
                a, b, tmp = (os.path.join(self.folder, n) for n in pair)
                os.rename(a, tmp)
                os.rename(b, a)
                os.rename(tmp, b)
                self.exchanges += 1
            time.sleep(0.002)

    def stop(self):
        self.stopping.set()
        self.thread.join()


def exchanged_while_read(s, vemo, runs):
    """Two files exchanged on the server while their class is read."""
    filler = random.Random(7).randbytes(1 << 16)
    contents = {(h, t): exchange_contents(h, t, filler) for h in (0, 1) for t in (0, 1)}
    rows = []
    for variant, interactive in (("-mc", False), ("-mc -i", True)):
        r = row("3 files exchanged while read", variant)
        for _ in range(runs):
            server, client = s.fresh("exchange")
            folder = f"{server}/class"
            for (h, t), data in contents.items():
                for k in range(EXCHANGE_COPIES):
                    write_file(f"{folder}/k{h}{t}-{k}.bin", data)
            loop = exchanger(folder)
            try:
                if interactive:
                    def keep_one(menu):
                        # Keep an exchanged name where there is one: a false
                        # group then loses the only copies of its kind.
                        names = {n: os.path.basename(p) for n, p in menu.items()}
                        exchanged = [n for n, name in names.items() if any(name in p for p in PAIRS)]
                        keep = exchanged[0] if exchanged else min(names, default=None)
                        loop.stop()
                        return " ".join(str(n) for n in sorted(names) if n != keep)

                    res = drive_vemo(vemo, ["-mc", "-i", client], keep_one)
                else:
                    res = run_vemo(vemo, ["-mc", client])
            finally:
                loop.stop()
            note_run(r, res)
            groups = [{os.path.basename(p) for p in g} for g in paths_of(res.out)]
            mixed = [g for g in groups if mixed_group(g)]
            if mixed:
                r.note("false group", "\n".join(sorted(mixed[0])))
            paired = [g for g in groups if not mixed_group(g) and pair_group(g)]
            if paired:
                r.observe("one file under both names of a pair", "\n".join(sorted(paired[0])))
            if interactive:
                left = collections.Counter(kind_of(os.path.join(folder, n)) for n in os.listdir(folder))
                lost = [k for k in (b"\0\0", b"\0\1", b"\1\0", b"\1\1") if not left[k]]
                if lost:
                    r.note("only copy of some bytes deleted", f"kinds lost: {lost}\n{res.out}")
            shutil.rmtree(server)
        rows.append(r)
    return rows


def make_wide_tree(root):
    """Some hundreds of directories, each with a file found in all of them
    and one of its own."""
    for a in range(7):
        for b in range(7):
            for c in range(7):
                folder = f"{root}/d{a}/d{b}/d{c}"
                write_file(f"{folder}/common.txt", b"in every directory\n")
                write_file(f"{folder}/own-{a}{b}{c}.txt", f"only here: {a}{b}{c}\n".encode())


def renumbered_directories(s, vemo, runs):
    """Directories given new inode numbers before and during the run.

    The output on the mount must be the output on the exported tree itself,
    the mount's prefix for the server's. A run may count under several of
    the kinds."""
    rows = []
    last_duration = collections.defaultdict(lambda: 0.3)
    for criteria in ([], ["-mc"]):
        for nofile in (16, 32, None):
            variant = f"{' '.join(criteria) or 'default'}, ulimit -n {nofile or 'as is'}"
            r = row("4 directories renumbered", variant)
            for _ in range(runs):
                server, client = s.fresh("renumber")
                make_wide_tree(server)
                expected = run_vemo(vemo, criteria + [server], nofile)
                if expected.status != 0 or expected.err:
                    raise setup_failed(f"vemo on the exported tree: status {expected.status}: {expected.err}")
                want = expected.out.replace(server, client)
                # Listed before, as by an earlier run, then forgotten.
                for _ in os.walk(client):
                    pass
                forget_inodes()
                timer = threading.Timer(random.uniform(0, last_duration[variant]), forget_inodes)
                start = time.monotonic()
                timer.start()
                res = run_vemo(vemo, criteria + [client], nofile)
                last_duration[variant] = time.monotonic() - start
                timer.cancel()
                timer.join()
                note_run(r, res)
                got_lines, want_lines = collections.Counter(res.out.split("\n")), collections.Counter(want.split("\n"))
                missing, extra = want_lines - got_lines, got_lines - want_lines
                if "No such file or directory" in res.err:
                    r.note("directory refused as missing", res.err)
                if missing and not res.err:
                    r.note("lines missing, nothing on stderr", "\n".join(list(missing)[:5]))
                if (missing or extra) and not res.err and res.status == 0:
                    r.note("output differs, status 0, no message", "\n".join(list(missing + extra)[:5]))
                if extra:
                    r.note("lines the server's tree has not", "\n".join(list(extra)[:5]))
                shutil.rmtree(server)
            rows.append(r)
    return rows


class mover_after_listing:
    """Moves a file on the server from source to target, once: when the
    server serves a listing of trigger after one of source.

    Trigger is met well after source and well before target; by then the
    client has looked the old name up, and it finds the new name when it
    lists the target: the walk meets the file twice, however fast it walks."""

    IN_ACCESS = 0x1  # a directory's entries read

    def __init__(self, name, source, trigger, target):
        self.old, self.new = os.path.join(source, name), os.path.join(target, name)
        self.moved = threading.Event()
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise setup_failed(f"inotify_init1: {os.strerror(ctypes.get_errno())}")
        self.watched = {}
        for d in (source, trigger):
            wd = libc.inotify_add_watch(self.fd, d.encode(), self.IN_ACCESS)
            if wd < 0:
                raise setup_failed(f"inotify_add_watch {d}: {os.strerror(ctypes.get_errno())}")
            self.watched[wd] = d
        self.source, self.trigger = source, trigger
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        source_listed = False
        while not self.stopping.is_set() and not self.moved.is_set():
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            events = os.read(self.fd, 4096)
            while events:
                wd, _, _, length = struct.unpack_from("iIII", events)
                events = events[16 + length:]
                listed = self.watched.get(wd)
                source_listed = source_listed or listed == self.source
                if listed == self.trigger and source_listed and not self.moved.is_set():
                    os.rename(self.old, self.new)
                    self.moved.set()

    def stop(self):
        self.stopping.set()
        self.thread.join()
        os.close(self.fd)


def moved_during_walk(s, vemo, runs):
    """The live-tree case of the local disk, moved on the server: a file
    moved from a directory met first to one far later while vemo -i -mn
    walks between them. The name it has then is chosen at a menu: were the
    file offered as its own duplicate, either answer would delete the only
    copy."""
    r = row("5 moved during the walk (server)", "-i -mn")
    for _ in range(runs):
        server, client = s.fresh("walk")
        write_file(f"{server}/tree/a/moving.txt", b"the only copy\n")
        deep = "tree/b" + "/d" * 40
        os.makedirs(f"{server}/{deep}")
        # Half way down: the walk has looked at every entry of a by then.
        trigger = f"{server}/tree/b" + "/d" * 20
        for k in range(200):
            write_file(f"{server}/tree/c{k % 10}/f{k}", b"x" * (k + 1))
        here, there = f"{server}/tree/a", f"{server}/{deep}"
        mover = mover_after_listing("moving.txt", here, trigger, there)

        def choose_where_it_is(menu):
            where = f"{client}/{deep}" if os.path.exists(f"{there}/moving.txt") else f"{client}/tree/a"
            return next((str(n) for n, path in menu.items() if path == f"{where}/moving.txt"), "")

        try:
            res = drive_vemo(vemo, ["-i", "-mn", f"{client}/tree"], choose_where_it_is)
        finally:
            mover.stop()
        note_run(r, res)
        if "moving.txt" in res.out:
            r.note("file offered as its own duplicate", res.out)
        if not (os.path.exists(f"{here}/moving.txt") or os.path.exists(f"{there}/moving.txt")):
            r.note("only copy deleted", res.out)
        if not mover.moved.is_set():
            r.note("file not moved (the walk met the target first)", res.out)
        shutil.rmtree(server)
    return [r]


def live_tree_tests_on_mount(s, vemo_tests):
    """The gtest live-tree cases with their scratch trees on the mount (the
    changes then come through the client)."""
    r = row("5 live-tree gtest cases (client)", "live_tree_e2e.*")
    if not vemo_tests:
        return []
    scratch = os.path.join(s.mount, "gtest")
    os.makedirs(scratch)
    env = dict(os.environ, TMPDIR=scratch)
    p = subprocess.run([vemo_tests, "--gtest_filter=live_tree_e2e.*", "--gtest_brief=1"], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=RUN_TIMEOUT * 2)
    r.runs += 1
    for failed in re.findall(r"^\[  FAILED  \] (live_tree_e2e\.\w+)", p.stdout, re.M):
        r.note(f"{failed} failed", p.stdout)
    if p.returncode != 0 and not r.bad:
        r.note(f"gtest status {p.returncode}", p.stdout)
    shutil.rmtree(scratch, ignore_errors=True)
    return [r]


CASES = (moved_after_listing, kept_rewritten_at_menu, exchanged_while_read, renumbered_directories,
         moved_during_walk)


# ------------------------------------------------------------------ report


def print_table(rows):
    print(f"{'case':<38} {'variant':<28} {'runs':>4}  bad outcomes")
    for r in rows:
        bad = ", ".join(f"{kind}: {n}" for kind, n in sorted(r.bad.items())) or "none"
        seen = "".join(f"; seen, no fault: {kind}: {n}" for kind, n in sorted(r.seen.items()))
        print(f"{r.case:<38} {r.variant:<28} {r.runs:>4}  {bad}{seen}")


def print_examples(rows):
    for r in rows:
        for kind, detail in r.example.items():
            print(f"\n--- {r.case}, {r.variant}: first '{kind}'")
            print("\n".join(detail.rstrip("\n").split("\n")[:12]))


def main(argv):
    if os.geteuid() != 0:
        print("skipped: needs root to start sshd, mount with sshfs and drop the kernel's caches")
        return SKIPPED
    vemo = argv[1] if len(argv) > 1 else os.environ.get("VEMO")
    vemo_tests = argv[2] if len(argv) > 2 else os.environ.get("VEMO_TESTS")
    if not vemo or not os.access(vemo, os.X_OK):
        print(f"no vemo binary to run: give it as the first argument or in VEMO (got {vemo!r})")
        return 2
    runs = int(os.environ.get("VEMO_SHARE_RUNS") or DEFAULT_RUNS)
    chosen = {int(n) for n in (os.environ.get("VEMO_SHARE_CASES") or "1,2,3,4,5").split(",")}
    # A stop from ctest or the user still unmounts and stops sshd.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    rows = []
    with tempfile.TemporaryDirectory(prefix="vemo-share-") as scratch:
        try:
            with share(scratch) as s:
                for number, case in enumerate(CASES, 1):
                    if number not in chosen:
                        continue
                    started = time.monotonic()
                    rows += case(s, vemo, runs)
                    print(f"{case.__name__}: {time.monotonic() - started:.1f} s", flush=True)
                if len(CASES) in chosen:
                    rows += live_tree_tests_on_mount(s, vemo_tests)
        except setup_failed as e:
            print(f"setup failed: {e}")
            return 1
    print()
    print_table(rows)
    print_examples(rows)
    return 1 if any(r.bad for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
