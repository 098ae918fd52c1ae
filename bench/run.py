#!/usr/bin/env python3
"""The benchmarks of `make bench`: every figure against a baseline measured
in the same run, printed as one table and the table of goals (also written
to BUILD/bench-results.md). A baseline is the plain tool that does only the
same job (dd, a minimal ncurses program, the same run in an empty
directory), and pays for the same set-up as its figure.

    python3 bench/run.py BUILD_DIR     (bench/run.sh detaches it first)

ZV_BENCH_PROGRAMS names another directory of stowmail, zvconv, zvconfig
and qwkhandoff to measure; ZV_BENCH_RUNS the timed runs a command (default
100), spread over ZV_BENCH_ROUNDS rounds (default 10); ZV_BENCH_NO_HYPERFINE
times the runs here instead of with hyperfine. ZV_BENCH_SITTINGS (default
3) sittings are made one after the other, each a whole run of this script
(its table in BUILD/bench-sitting-N.md), and the table gives the range of
each figure over them.
"""
import datetime
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(BUILD, "bin")
PROGRAMS = os.path.abspath(os.environ.get("ZV_BENCH_PROGRAMS") or BIN)
WORK = os.path.join(BUILD, "bench-work")
RESULTS = os.path.join(BUILD, "bench-results.md")
SITTINGS = int(os.environ.get("ZV_BENCH_SITTINGS", "3"))
SITTING = os.environ.get("ZV_BENCH_SITTING")
RUNS = int(os.environ.get("ZV_BENCH_RUNS", "100"))
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "10"))
PER_ROUND = -(-RUNS // ROUNDS)
HYPERFINE = shutil.which("hyperfine") and not os.environ.get("ZV_BENCH_NO_HYPERFINE")
GIB = 1 << 30
TEXT = os.path.join(SRC, "tests/fixtures/cp437/REKPIC.TXT")
os.environ["BIOS_ICA"] = "D2"  # the reader's mark: STOWMAIL runs as a reader starts it


def fail(why):
    sys.exit(f"bench: {why} (see {WORK}/bench.log)")


def say(what):
    print(f"bench: {what}", flush=True)


for name in ("zv_benchmarks", "bench_inputs", "ncurses_baseline", "replace_baseline", "append_floor", "ptydrive",
             "stream_lister"):
    if not os.access(os.path.join(BIN, name), os.X_OK):
        sys.exit(f"bench: {BIN}/{name} is missing (build with -DZV_BENCH=ON)")
for name in ("stowmail", "zvconv", "zvconfig", "qwkhandoff"):
    if not os.access(os.path.join(PROGRAMS, name), os.X_OK):
        sys.exit(f"bench: {PROGRAMS}/{name} is missing")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
LOG = open(os.path.join(WORK, "bench.log"), "w")


def w(*parts):
    return os.path.join(WORK, *parts)


def tool(name):
    return os.path.join(BIN, name)


def run(argv, **kw):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=LOG, stderr=LOG, **kw)


def size(path):
    return os.path.getsize(path)


# ---- timing

def timed_round(pairs, runs, cwd):
    """The wall times in ms of runs runs of each (prepare, argv): prepare
    (a shell command) runs untimed before each run; argv is started
    directly, its input /dev/null, its output a file."""
    out = w("out.txt")
    if HYPERFINE:
        report = w("hyperfine.json")
        cmd = ["hyperfine", "-N", "--style", "basic", "--warmup", "2", "--runs", str(runs),
               f"--output={out}", "--export-json", report]
        # hyperfine -N runs the prepare step without a shell too: it is
        # given one, so that a step of several commands is run whole.
        for prepare, _ in pairs:
            cmd += ["--prepare", shlex.join(["sh", "-c", prepare])]
        cmd += [shlex.join(argv) for _, argv in pairs]
        try:
            run(cmd, cwd=cwd)
        except subprocess.CalledProcessError:
            fail(f"hyperfine failed on {cmd[-len(pairs):]}")
        with open(report) as f:
            return [[t * 1000 for t in r["times"]] for r in json.load(f)["results"]]
    times = []
    for prepare, argv in pairs:
        mine = []
        for i in range(runs + 2):
            subprocess.run(prepare, shell=True, check=True, cwd=cwd)
            with open(out, "w") as sink:
                start = time.perf_counter()
                subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=sink, stderr=LOG, check=True)
                took = (time.perf_counter() - start) * 1000
            if i >= 2:
                mine.append(took)
        times.append(mine)
    return times


def pty_round(pairs, runs, cwd):
    """The start-up times in ms that bench/ptydrive measures."""
    times = []
    for _, argv in pairs:
        got = subprocess.run([tool("ptydrive"), "--runs", str(runs), "--"] + argv, cwd=cwd,
                             check=True, capture_output=True, text=True).stdout
        times.append([float(v) for v in re.findall(r"^startup_run_ms (\S+)$", got, re.M)])
    return times


def medians(pairs, timer, rounds, runs, cwd):
    """The median of each command over rounds rounds, the commands taking
    turns (in the other order every other round) so that a change in the
    machine's load falls on all alike."""
    times = [[] for _ in pairs]
    for r in range(rounds):
        order = list(range(len(pairs)))
        if r % 2:
            order.reverse()
        for k, t in zip(order, timer([pairs[k] for k in order], runs, cwd)):
            times[k] += t
    if not all(times):
        fail("a measurement gave no times")
    return [statistics.median(t) for t in times]


# ---- the table

ROWS = []
GOALS = []


def fmt(v):
    return f"{v:.0f}" if v >= 100 else f"{v:.1f}" if v >= 10 else f"{v:.2f}"


def verdict(met, sittings=1):
    """met: how many sittings met the goal (True/False for one), None for
    a row without a goal."""
    if met is None:
        return "—"
    met = int(met)
    return "yes" if met == sittings else "**no**" if met == 0 else f"yes in {met} of {sittings}"


def row(measure, value, baseline, ratio, goal, met, unit="", earlier=None, goal_on_value=False):
    """One figure: value, baseline and ratio as numbers (value and baseline
    in unit) or as text; met True, False or None (no goal); earlier, for
    the table of goals, what the ratio was before this round of work (or
    the value, where the goal is on the value)."""
    ROWS.append(dict(measure=measure, value=value, baseline=baseline, ratio=ratio, goal=goal, met=met, unit=unit,
                     earlier=earlier, goal_on_value=goal_on_value))


def ratio_row(measure, a, b, unit, goal=None, earlier=None):
    r = a / b
    goal_text = f"≤ {goal}" if isinstance(goal, float) else goal or "—"
    row(measure, a, b, r, goal_text, r <= goal if isinstance(goal, float) else None, unit, earlier)


def cell(values, unit="", ratio=False):
    """A cell of the table: the value of one sitting, or the range over
    several; text where the rows hold text."""
    if not all(isinstance(v, (int, float)) for v in values):
        texts = list(dict.fromkeys(str(v) for v in values))
        return " / ".join(texts)
    show = (lambda v: f"{v:.3f}") if ratio else (lambda v: str(v) if isinstance(v, int) else fmt(v))
    low, high = min(values), max(values)
    text = show(low) if show(low) == show(high) else f"{show(low)}-{show(high)}"
    return f"{text} {unit}" if unit else text


def table(sittings_rows):
    """The table of figures and the table of goals, from the rows of each
    sitting (the same rows in the same order)."""
    n = len(sittings_rows)
    lines = ["| measure | value | baseline | ratio | goal | met? |", "|---|---|---|---|---|---|"]
    goals = ["| measure | before | goal | measured | met? |", "|---|---|---|---|---|"]
    for k, first in enumerate(sittings_rows[0]):
        same = [rows[k] for rows in sittings_rows]
        met = None if first["met"] is None else sum(bool(r["met"]) for r in same)
        ratio = cell([r["ratio"] for r in same], ratio=True)
        on_value = first["ratio"] == "—" or first.get("goal_on_value")
        measured = cell([r["value"] for r in same], first["unit"]) if on_value else ratio
        lines.append(f"| {first['measure']} | {cell([r['value'] for r in same], first['unit'])} | "
                     f"{cell([r['baseline'] for r in same], first['unit'])} | {ratio} | {first['goal']} | "
                     f"{verdict(met, n)} |")
        if first["earlier"]:
            goals.append(f"| {first['measure']} | {first['earlier']} | {first['goal']} | {measured} | {verdict(met, n)} |")
    return lines, goals


def describe_machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "?")
    fs = subprocess.run(["df", "-T", WORK], capture_output=True, text=True).stdout.splitlines()[1].split()[1]
    return f"{os.cpu_count()} CPUs ({cpu}), Linux {os.uname().release}, {fs} file system"


# ---- sittings: this script run whole, SITTINGS times, then the ranges

if SITTING is None and SITTINGS > 1:
    LOG.close()
    every = []
    started = datetime.datetime.now(datetime.timezone.utc)
    for k in range(1, SITTINGS + 1):
        say(f"sitting {k} of {SITTINGS}")
        subprocess.run([sys.executable, os.path.abspath(__file__), BUILD], check=True, stdin=subprocess.DEVNULL,
                       env=dict(os.environ, ZV_BENCH_SITTING=str(k)))
        with open(os.path.join(BUILD, f"bench-sitting-{k}.json")) as f:
            every.append(json.load(f))
    figures, goal_lines = table(every)
    text = "\n".join([
        f"Measured {started:%Y-%m-%d %H:%M} UTC and after, {SITTINGS} sittings one after the other on "
        f"{describe_machine()}; each cell the range over the sittings (each sitting's table in "
        f"{BUILD}/bench-sitting-N.md).", ""] + figures + ["", "Goals:", ""] + goal_lines) + "\n"
    print(text)
    with open(RESULTS, "w") as f:
        f.write(text)
    say(f"table written to {RESULTS}")
    sys.exit(0)


# ---- set-up

say("set-up: hand-off files, archives, directories, ZV.CFG")
for d in ("tail", "onto", "dd", "floor", "ctrlz", "ddz", "long", "ddlong", "empty", "big", "copy", "count", "crowded",
          "lonely", "zvconv", "zvconfig"):
    os.makedirs(w(d))
stowmail = os.path.join(PROGRAMS, "stowmail")
zvconv = os.path.join(PROGRAMS, "zvconv")
zvconfig = os.path.join(PROGRAMS, "zvconfig")
run([tool("bench_inputs"), "handoff", w("message.txt"), "20", TEXT])
# Line 17 is read as a 16-bit number: 32,767 lines are the most one run copies.
run([tool("bench_inputs"), "handoff", w("handoff32k.txt"), "32767", TEXT])
# The real text of an archive: a header and three blocks; the block one more
# run appends to it is what dd appends.
for _ in range(3):
    run([stowmail, w("message.txt"), w("tail/")])
with open(w("tail/BENCH.ZV"), "rb") as f:
    TAIL = f.read()
TAIL_SIZE = len(TAIL)


def appended_block(handoff, onto, block_file, dd_dir):
    """The block one run of handoff appends to the archive TAIL (in the
    directory onto), also written to block_file for dd, whose directory
    dd_dir gets the same archive."""
    for d in (onto, dd_dir):
        shutil.copy(w("tail/BENCH.ZV"), w(d, "BENCH.ZV"))
    run([stowmail, handoff, w(onto) + "/"])
    with open(w(onto, "BENCH.ZV"), "rb") as f:
        block = f.read()[TAIL_SIZE:]
    with open(block_file, "wb") as f:
        f.write(block)
    return block


BLOCK = appended_block(w("message.txt"), "onto", w("block.txt"), "dd")
shutil.copy(w("tail/BENCH.ZV"), w("floor", "BENCH.ZV"))
# The same archive as a DOS program left it, a Ctrl-Z at its end: the block
# goes where the Ctrl-Z stood, and dd writes it there.
for d in ("ctrlz", "ddz"):
    with open(w(d, "BENCH.ZV"), "wb") as f:
        f.write(TAIL + b"\x1a")
# The 32,767-line message onto the same archive, and its block for dd.
LONG_BLOCK = appended_block(w("handoff32k.txt"), "long", w("block32k.txt"), "ddlong")
# A 1 GiB archive: a hole, then the real tail.
with open(w("big/BENCH.ZV"), "wb") as big:
    big.truncate(GIB - TAIL_SIZE)
    big.seek(GIB - TAIL_SIZE)
    big.write(TAIL)
open(w("empty/BENCH.ZV"), "w").close()
for i in range(10000):
    open(w("crowded", f"MSG{i}.TXT"), "w").close()
run([tool("bench_inputs"), "zvcfg", w("zvconv/ZV.CFG"), "100000"])
run([zvconv], cwd=w("zvconv"))
OUT_SIZE = size(w("zvconv/ZV2.CFG"))
if OUT_SIZE != 11000000:
    fail("ZVCONV did not write 100,000 records")
# dd reads the input (twice over, as the output is larger) and writes as
# many bytes; its old output is there from the start, as ZVCONV's is.
with open(w("zvconv/ZV.CFG"), "rb") as f:
    once = f.read()
with open(w("zvconv/TWICE.CFG"), "wb") as f:
    f.write(once + once)
# What dd does (bs=65536 conv=fsync), into a temporary file renamed over
# the old output, the directory flushed: as ZVCONV replaces ZV2.CFG.
DD_CONV = [tool("replace_baseline"), w("zvconv/TWICE.CFG"), w("zvconv/DD.CFG"), str(OUT_SIZE)]
run(DD_CONV)
# The same with the tools themselves, as a script replaces a file: dd into a
# temporary file, mv over the old output, sync of the directory.
DD_MV_SYNC = ["sh", "-c", f"dd if=TWICE.CFG of=DD.tmp bs=65536 count={OUT_SIZE} iflag=count_bytes conv=fsync "
              "status=none && mv DD.tmp DD.CFG && sync ."]
shutil.copy(os.path.join(SRC, "demo/ZV2.CFG"), w("zvconfig/ZV2.CFG"))
run([tool("bench_inputs"), "screen", w("zvconfig"), w("screen.cells")])


def cut_back(path, to, ctrl_z=False):
    """The prepare step of a run that appends to path: cut it back (and put
    its Ctrl-Z back) and flush that, so that the run's own flush does not
    also carry the cut."""
    put_back = f" && printf '\\032' >> '{path}'" if ctrl_z else ""
    return f"truncate -s {to} '{path}'{put_back} && sync '{path}'"


def dd_append(block, path):
    return ["dd", f"if={block}", f"of={path}", f"bs={size(block)}", "oflag=append", "conv=notrunc,fsync",
            "status=none"]


def removed(path):
    return f"rm -f '{path}'"


# What both ZVCONV rows run, and what they must leave.
ZVCONV_ROW = dict(command=("true", [zvconv]), cwd=w("zvconv"), runs=max(2, PER_ROUND // 2),
                  check=lambda: size(w("zvconv/DD.CFG")) == OUT_SIZE == size(w("zvconv/ZV2.CFG")))

# ---- whole processes against their baselines: one row each, one loop
#
# figure, (prepare, command), baseline's (prepare, command), goal, what the
# ratio was before (for the goals table), timer, rounds and runs, a check
# of what the runs left.

PAIRS = [
    dict(figure=f"STOWMAIL: 20-line message onto an archive ({len(BLOCK):,}-byte block), time / "
                f"`dd bs={len(BLOCK)} oflag=append conv=notrunc,fsync` appending the same block",
         command=(cut_back(w("onto/BENCH.ZV"), TAIL_SIZE), [stowmail, w("message.txt"), w("onto/")]),
         baseline=(cut_back(w("dd/BENCH.ZV"), TAIL_SIZE), dd_append(w("block.txt"), w("dd/BENCH.ZV"))),
         goal=0.85, earlier="0.90-0.97",
         check=lambda: open(w("onto/BENCH.ZV"), "rb").read()[TAIL_SIZE:] == BLOCK),
    # The least a program can do for the same guarantee (bench/append_floor):
    # what is left of the run but its checks and its start's own work.
    dict(figure="STOWMAIL: the same, time / the same opens, attribute, write and two flushes (fsync, fdatasync) in "
                "one process of the C library only, linked as STOWMAIL is (bench/append_floor)",
         command=(cut_back(w("onto/BENCH.ZV"), TAIL_SIZE), [stowmail, w("message.txt"), w("onto/")]),
         baseline=(cut_back(w("floor/BENCH.ZV"), TAIL_SIZE),
                   [tool("append_floor"), w("block.txt"), w("floor/BENCH.ZV")]),
         goal=None,
         check=lambda: open(w("floor/BENCH.ZV"), "rb").read() == TAIL + BLOCK == open(w("onto/BENCH.ZV"), "rb").read()),
    dict(figure=f"STOWMAIL: the same onto the archive ending in a Ctrl-Z, time / "
                f"`dd bs={len(BLOCK)} seek={TAIL_SIZE} oflag=seek_bytes conv=notrunc,fsync` writing the same block "
                "where the Ctrl-Z stood",
         command=(cut_back(w("ctrlz/BENCH.ZV"), TAIL_SIZE, True), [stowmail, w("message.txt"), w("ctrlz/")]),
         baseline=(cut_back(w("ddz/BENCH.ZV"), TAIL_SIZE, True),
                   ["dd", f"if={w('block.txt')}", f"of={w('ddz/BENCH.ZV')}", f"bs={len(BLOCK)}", f"seek={TAIL_SIZE}",
                    "oflag=seek_bytes", "conv=notrunc,fsync", "status=none"]),
         goal=0.85, earlier="0.92-0.98",
         check=lambda: open(w("ctrlz/BENCH.ZV"), "rb").read() == TAIL + BLOCK == open(w("ddz/BENCH.ZV"), "rb").read()),
    dict(figure="STOWMAIL: one run (20-line message; twice the runs), 1 GiB archive / empty archive",
         command=(cut_back(w("big/BENCH.ZV"), GIB), [stowmail, w("message.txt"), w("big/")]),
         baseline=(cut_back(w("empty/BENCH.ZV"), 0), [stowmail, w("message.txt"), w("empty/")]),
         goal=1.05, rounds=2 * ROUNDS, check=lambda: size(w("big/BENCH.ZV")) > GIB),
    dict(figure=f"STOWMAIL: 32,767-line message onto an archive ({len(LONG_BLOCK):,}-byte block), time / "
                "`dd bs=5120 oflag=append conv=notrunc,fsync` appending the same block",
         command=(cut_back(w("long/BENCH.ZV"), TAIL_SIZE), [stowmail, w("handoff32k.txt"), w("long/")]),
         baseline=(cut_back(w("ddlong/BENCH.ZV"), TAIL_SIZE),
                   ["dd", f"if={w('block32k.txt')}", f"of={w('ddlong/BENCH.ZV')}", "bs=5120", "oflag=append",
                    "conv=notrunc,fsync", "status=none"]),
         goal=0.9, earlier="1.20-1.22 (into a new archive)",
         check=lambda: open(w("long/BENCH.ZV"), "rb").read()[TAIL_SIZE:] == LONG_BLOCK),
    dict(figure=f"STOWMAIL: the same message into a new archive (its name flushed with its directory too), time / "
                "`dd bs=5120 conv=fsync` of the hand-off file into a new file",
         command=(removed(w("copy/BENCH.ZV")), [stowmail, w("handoff32k.txt"), w("copy/")]),
         baseline=(removed(w("copy/DD.TXT")),
                   ["dd", f"if={w('handoff32k.txt')}", f"of={w('copy/DD.TXT')}", "bs=5120", "conv=fsync",
                    "status=none"]),
         goal=None),
    dict(figure="STOWMAIL: creating a new archive (20-line message), directory of 10,000 files / empty directory",
         command=(removed(w("crowded/BENCH.ZV")), [stowmail, w("message.txt"), w("crowded/")]),
         baseline=(removed(w("lonely/BENCH.ZV")), [stowmail, w("message.txt"), w("lonely/")]),
         goal=1.2, check=lambda: size(w("crowded/BENCH.ZV")) > 0),
    # Both replace the 11 MB they wrote the run before, inside the timing:
    # ZVCONV renames its new file over the old, and so do the baselines.
    dict(ZVCONV_ROW,
         figure=f"ZVCONV: 100,000 records ({size(w('zvconv/ZV.CFG')):,}-byte ZV.CFG to {OUT_SIZE:,} bytes), time / "
                f"`dd bs=65536 conv=fsync` of {OUT_SIZE:,} bytes read from the input into a temporary file, `mv` "
                "over the old output, `sync` of the directory (one `sh -c`)",
         baseline=("true", DD_MV_SYNC), goal=0.8, earlier="0.90-1.06"),
    # The least one process can do for the same replacement: no tool to
    # start but the one.
    dict(ZVCONV_ROW,
         figure="ZVCONV: the same, time / the same copy, rename and directory flush in one process of the C "
                "library only (bench/replace_baseline)",
         baseline=("true", DD_CONV), goal=None),
    # The start alone: the loader, the C library, the program's own start,
    # a line out and the end, against a program of the C library only.
    dict(figure="STOWMAIL: start-up (`--version`: started, its version out, ended; no terminal), time / "
                "`dd --version`",
         command=("true", [stowmail, "--version"]), baseline=("true", ["dd", "--version"]), goal=0.7,
         earlier="0.81-0.84"),
    dict(figure="ZVCONV: start-up (`--version`), time / `dd --version`",
         command=("true", [zvconv, "--version"]), baseline=("true", ["dd", "--version"]), goal=0.7,
         earlier="0.79-0.84"),
    dict(figure="ZVCONFIG: start-up to the first full screen (bench/ptydrive, 80x25), time / "
                "minimal ncurses program drawing the same cells",
         command=(None, [zvconfig, w("zvconfig")]),
         baseline=(None, [tool("ncurses_baseline"), w("screen.cells")]),
         goal=1.1, timer=pty_round),
]

for p in PAIRS:
    say(re.split(r" \(|, time| /", p["figure"])[0])
    # What the set-up and the rows before wrote is on the disk first, so that
    # its write-back does not fall into this row's flushes.
    os.sync()
    a, b = medians([p["command"], p["baseline"]], p.get("timer", timed_round), p.get("rounds", ROUNDS),
                   p.get("runs", PER_ROUND), p.get("cwd", WORK))
    if "check" in p and not p["check"]():
        fail(f"what the runs left is wrong: {p['figure']}")
    ratio_row(p["figure"], a, b, "ms", p["goal"], p.get("earlier"))

# ---- counts: write calls, shared libraries at start


def traced(argv, calls, cwd=WORK):
    trace = w("strace.txt")
    run(["strace", "-f", "-qq", "-e", "signal=none", "-e", f"trace={calls}", "-o", trace] + argv, cwd=cwd)
    with open(trace) as f:
        return [re.sub(r"^\d+ +", "", line) for line in f]


def write_calls(handoff, directory):
    """The write calls of one run on the archive, of the whole run, and the
    bytes it added."""
    path = os.path.join(directory, "BENCH.ZV")
    before = size(path) if os.path.exists(path) else 0
    fd, archive, every = None, 0, 0
    for line in traced([stowmail, handoff, directory + "/"], "openat,open,creat,write,pwrite64,writev,pwritev"):
        opened = re.match(r'(openat|open|creat)\(.*BENCH\.ZV".* = (\d+)$', line)
        if opened:
            fd = opened.group(2)
        called = re.match(r"(write|pwrite64|writev|pwritev)\((\d+),", line)
        if called:
            every += 1
            archive += called.group(2) == fd
    return archive, every, size(path) - before


def libraries(argv, cwd=WORK):
    """The shared libraries a run opens: the loader's work at its start."""
    lines = traced(argv, "openat,open", cwd)
    return sum(1 for line in lines if re.search(r'\.so[.0-9]*", .* = \d+$', line))


if shutil.which("strace"):
    say("write calls and libraries loaded (strace)")
    os.truncate(w("big/BENCH.ZV"), GIB)
    for what, handoff, directory in (("32,767-line message into a new archive", w("handoff32k.txt"), w("count")),
                                     ("20-line message onto the 1 GiB archive", w("message.txt"), w("big"))):
        on_archive, every, added = write_calls(handoff, directory)
        # A long block goes out in page-aligned pieces of 64 KiB.
        least = -(-added // 65536)
        row(f"STOWMAIL: write calls, {what} ({added:,} bytes; write calls of the whole run: {every})",
            on_archive, f"⌈bytes / 65536⌉ = {least}", f"{on_archive - least:+d}", "≤ ⌈bytes / 65536⌉ + 1",
            on_archive <= least + 1)
    # The flushes of a 20-line run onto an archive, with and without the
    # Ctrl-Z, and the files it makes or removes.
    for what, directory, prepare in (("onto an archive", w("onto"), cut_back(w("onto/BENCH.ZV"), TAIL_SIZE)),
                                     ("onto the archive ending in a Ctrl-Z", w("ctrlz"),
                                      cut_back(w("ctrlz/BENCH.ZV"), TAIL_SIZE, True))):
        subprocess.run(prepare, shell=True, check=True)
        dirs, flushes, dir_flushes, made = set(), 0, 0, 0
        for line in traced([stowmail, w("message.txt"), directory + "/"],
                           "openat,open,creat,unlink,unlinkat,fsync,fdatasync"):
            opened = re.match(r'(openat|open)\(.*O_DIRECTORY.* = (\d+)$', line)
            if opened:
                dirs.add(opened.group(2))
            made += bool(re.match(r'(openat|open)\(.*O_CREAT.* = \d+$', line) or
                         re.match(r'creat\(.* = \d+$', line) or re.match(r'unlink(at)?\(.* = 0$', line))
            flushed = re.match(r"(fsync|fdatasync)\((\d+)\) += 0$", line)
            if flushed:
                flushes += 1
                dir_flushes += flushed.group(2) in dirs
        row(f"STOWMAIL: flushes (fsync, fdatasync) of a 20-line run {what} (strace); directory flushes; "
            f"files made or removed", f"{flushes}; {dir_flushes}; {made}", "—", "—", "2; 0; 0",
            flushes <= 2 and dir_flushes == 0 and made == 0, earlier=None if "Ctrl-Z" in what else "3; 0; 0")
    # Every system call of the short append, against the floor's.
    def calls(argv, prepare):
        subprocess.run(prepare, shell=True, check=True)
        return sum(1 for line in traced(argv, "all") if not line.startswith("+++"))
    ours = calls([stowmail, w("message.txt"), w("onto") + "/"], cut_back(w("onto/BENCH.ZV"), TAIL_SIZE))
    floors = calls([tool("append_floor"), w("block.txt"), w("floor/BENCH.ZV")], cut_back(w("floor/BENCH.ZV"), TAIL_SIZE))
    row("STOWMAIL: system calls of a 20-line run onto an archive (strace -f, the start's included) / the floor's "
        "(bench/append_floor)", ours, floors, ours / floors, "—", None, earlier=None)
    dd_libraries = libraries(["dd", f"if={w('message.txt')}", "of=/dev/null", "status=none"])
    for name, argv, cwd in (("STOWMAIL (no terminal)", [stowmail, w("message.txt"), w("lonely/")], WORK),
                            ("ZVCONV", [zvconv], w("zvconv"))):
        n = libraries(argv, cwd)
        row(f"{name}: shared libraries opened at start / dd's", n, dd_libraries, "—", "≤ dd's",
            n <= dd_libraries)
else:
    row("STOWMAIL: write calls, libraries at start (strace is not installed)", "n/a", "—", "—", "—", None)
os.remove(w("big/BENCH.ZV"))

# ---- ZVCONFIG while it waits, and for a key (bench/ptydrive)

say("ZVCONFIG: waiting, keys")


def ptydrive(args):
    got = subprocess.run([tool("ptydrive")] + args + ["--", zvconfig, w("zvconfig")], check=True,
                         capture_output=True, text=True).stdout
    return dict(line.split(None, 1) for line in got.splitlines() if len(line.split(None, 1)) == 2)


idle = ptydrive(["--idle", "10"])
# Keys as xterm sends them in keypad mode (ZVCONFIG turns that on); F10
# saves the copy and ends.
keys = ptydrive(["--dump", "--end", r"\e[21~", "--key", r"Right=\eOC", "--key", r"F1=\eOP", "--key", "char=a",
                 "--key", r"Enter=\r"])
wakeups = float(idle["idle_wakeups_per_second"])
row("ZVCONFIG: wake-ups a second while waiting 10 s for a key", wakeups, "—", "—", "0", wakeups == 0)
char_bytes = int(keys["key_bytes_char"])
row("ZVCONFIG: bytes sent to the terminal for one typed character in a field, the character included",
    char_bytes, "—", "—", "≤ 12", char_bytes <= 12)
idle_pct = float(idle["idle_cpu_percent"])
row(f"ZVCONFIG: CPU used while waiting 10 s for a key ({idle['idle_output_bytes']} bytes written) / the time "
    "waited", float(idle["idle_cpu_ms"]), float(idle["idle_seconds"]) * 1000, idle_pct / 100,
    "< 0.005 (0.5 % of a core)", idle_pct < 0.5, "ms")
right_bytes = int(keys["key_bytes_Right"])
row("ZVCONFIG: bytes sent to the terminal for one Right between records", right_bytes, "—", "—", "< 1,000",
    right_bytes < 1000)
# The key after a paste, with the real tones (each run a program of its own,
# from its first screen): 200 characters in one write where the main loop
# reads keys, then Right at once, typed again every 50 ms until the next
# record shows (a key that finds the keyboard buffer full is refused).
PASTE_RUNS = max(2, ROUNDS)
got = subprocess.run([tool("ptydrive"), "--paste", str(PASTE_RUNS), "--paste-bytes", "x" * 200, "--after", r"\eOC",
                      "--effect", "JOHN", "--end", r"\e[21~", "--", zvconfig, w("zvconfig")],
                     check=True, capture_output=True, text=True).stdout
pasted = statistics.median(float(v) for v in re.findall(r"^paste_run_ms (\S+)$", got, re.M))
alone = statistics.median(float(v) for v in re.findall(r"^alone_run_ms (\S+)$", got, re.M))
row("ZVCONFIG: a key (Right) typed right after a 200-character paste in the main loop, to its effect on the screen "
    "(bench/ptydrive, the real tones; typed again every 50 ms until acted on) / the same key with no paste",
    pasted, alone, pasted / alone, "≤ 200 ms", pasted <= 200, "ms", "about 11 s", goal_on_value=True)

# ---- QWK packets (bench/qwk_stow_bench.sh, a script of its own)


def qwk_bench(what, **settings):
    say(f"QWK: qwkhandoff --stow of 1,000 messages: {what}")
    env = dict(os.environ, QWK_BENCH_DETACHED="1", **settings)
    got = subprocess.run(["bash", os.path.join(SRC, "bench/qwk_stow_bench.sh"), BUILD], check=True,
                         capture_output=True, text=True, stdin=subprocess.DEVNULL, env=env).stdout
    LOG.write(got)

    def ms(label):
        found = re.search(re.escape(label) + r" +([0-9.]+) ms", got)
        if not found:
            fail(f"the QWK benchmark gave no figure for '{label}'")
        return float(found.group(1))
    return ms


# The archive of the large rows holds none of the packet's messages; each
# timed run has the cache that the run before it made (the first run, timed
# on its own, read the archive whole).
twenty = qwk_bench("against 1,000 stowmail runs, and onto a 1 GiB archive")
ratio_row("QWKHANDOFF: --stow of a 1,000-message packet / 1,000 STOWMAIL runs from ready hand-off files",
          twenty("qwkhandoff --stow"), twenty("stowmail runs, shell loop"), "ms", 1.2)
ratio_row("QWKHANDOFF: --stow of 1,000 new messages (20-line blocks) onto a 1 GiB archive, the cache of its block "
          "heads made by the run before / into a new archive", twenty("onto the large archive"),
          twenty("into a new archive"), "ms", 1.05, "1.16-1.19")
ratio_row("QWKHANDOFF: the same, the first run onto the 1 GiB archive (no cache yet: the archive read whole) / "
          "into a new archive", twenty("the first run onto it"), twenty("into a new archive"), "ms")
one_line = qwk_bench("1-line blocks onto a 1 GiB archive", QWK_BENCH_LINES="1", QWK_BENCH_NO_LOOP="1")
ratio_row("QWKHANDOFF: --stow of 1,000 new messages (1-line blocks) onto a 1 GiB archive of such blocks, the cache "
          "made by the run before / into a new archive", one_line("onto the large archive"),
          one_line("into a new archive"), "ms", 1.05, "1.45-1.64")
four = qwk_bench("onto a 4 GiB archive", QWK_BENCH_BIG_MIB="4096", QWK_BENCH_NO_LOOP="1")
ratio_row("QWKHANDOFF: --stow of 1,000 new messages (20-line blocks) onto a 4 GiB archive, the cache made by the "
          "run before / into a new archive", four("onto the large archive"), four("into a new archive"), "ms", 1.1,
          "1.61-1.82")


def peak_kb(argv, cwd=WORK):
    """The most memory (max RSS, KiB) one run of argv held; its output to
    out.txt. Measured by GNU time, a small process: a child of this one
    would count what it took over from Python before its exec."""
    with open(w("out.txt"), "w") as sink:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", w("rss.txt")] + argv, cwd=cwd, check=True,
                       stdin=subprocess.DEVNULL, stdout=sink, stderr=LOG)
    with open(w("rss.txt")) as f:
        return int(f.read().split()[-1])


# ---- QWKHANDOFF's list of a large packet, against a lister that streams

say("QWKHANDOFF: the list of 262,143 messages")
qwkhandoff = os.path.join(PROGRAMS, "qwkhandoff")
os.makedirs(w("list"))
run([tool("bench_inputs"), "qwk", w("list"), "262143"])
LIST = [qwkhandoff, "--wide", w("list")]
LISTER = [tool("stream_lister"), w("list", "MESSAGES.DAT")]
listed = subprocess.run(LIST, check=True, capture_output=True, stdin=subprocess.DEVNULL).stdout
if listed != subprocess.run(LISTER, check=True, capture_output=True, stdin=subprocess.DEVNULL).stdout:
    fail("the lister's lines are not qwkhandoff's")
list_rounds = max(2, ROUNDS // 2)
a, b = medians([("true", LIST), ("true", LISTER)], timed_round, list_rounds, 2, WORK)
ratio_row(f"QWKHANDOFF: `--wide` list of 262,143 messages ({size(w('list', 'MESSAGES.DAT')):,}-byte MESSAGES.DAT, "
          f"{len(listed):,} bytes out) / a lister that reads it once and prints the same lines "
          "(bench/stream_lister)", a, b, "ms", 1.3, "2.96-3.03")
kb, lister_kb = peak_kb(LIST), peak_kb(LISTER)
row("QWKHANDOFF: max RSS of that list / the lister's", kb / 1024, lister_kb / 1024, "—", "≤ 16 MiB",
    kb <= 16 * 1024, "MiB", "179 MiB")
shutil.rmtree(w("list"))

# ---- ZVCONFIG: a list of 1,000,000 records loaded and saved

say("ZVCONFIG: 1,000,000 records loaded and saved")
os.makedirs(w("million"))
run([tool("bench_inputs"), "zvcfg", w("million", "ZV.CFG"), "1000000"])
run([zvconv], cwd=w("million"))
os.remove(w("million", "ZV.CFG"))
MILLION = w("million", "ZV2.CFG")
MILLION_SIZE = size(MILLION)
with open(MILLION, "rb") as f:
    MILLION_BYTES = f.read()
# What a script does to replace a file of the same size: dd into a
# temporary file with a flush, mv over the old one, sync of the directory.
MILLION_DD = ["sh", "-c", "dd if=ZV2.CFG of=DD.tmp bs=65536 conv=fsync status=none && mv DD.tmp DD.CFG && sync ."]
# Reading the list, the least a load does.
MILLION_READ = ["dd", f"if={MILLION}", "of=/dev/null", "bs=65536", "status=none"]
loads, saves, peak = [], [], 0
dd_saves, dd_reads = [], []
run(MILLION_DD, cwd=w("million"))  # so that every timed one replaces an old file, as the save does


def wall_ms(argv, cwd):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=LOG, stderr=LOG)
    return (time.perf_counter() - start) * 1000


for r in range(list_rounds):
    os.sync()
    got = subprocess.run([tool("ptydrive"), "--save", "2", "--end", r"\e[21~", "--", zvconfig, w("million")],
                         check=True, capture_output=True, text=True).stdout
    loads += [float(v) for v in re.findall(r"^load_run_ms (\S+)$", got, re.M)]
    saves += [float(v) for v in re.findall(r"^save_run_ms (\S+)$", got, re.M)]
    peak = max(peak, int(re.search(r"^max_rss_kb (\d+)$", got, re.M).group(1)))
    os.sync()
    for _ in range(2):
        dd_saves.append(wall_ms(MILLION_DD, w("million")))
        dd_reads.append(wall_ms(MILLION_READ, WORK))
with open(MILLION, "rb") as f:
    if f.read() != MILLION_BYTES:
        fail("ZVCONFIG's save changed the list")
ratio_row(f"ZVCONFIG: loading 1,000,000 records ({MILLION_SIZE:,} bytes) to the first screen (bench/ptydrive) / "
          "`dd bs=65536` reading the list", statistics.median(loads), statistics.median(dd_reads), "ms")
ratio_row("ZVCONFIG: saving them (F10 to the end of the program) / `dd bs=65536 conv=fsync` of as many bytes into a "
          "temporary file, `mv` over the old one, `sync` of the directory (one `sh -c`)",
          statistics.median(saves), statistics.median(dd_saves), "ms", 2.0, "16×")
row("ZVCONFIG: max RSS while loading and saving them / the list's size", peak / 1024, MILLION_SIZE / (1 << 20),
    peak * 1024 / MILLION_SIZE, "≤ 1.2", peak * 1024 <= 1.2 * MILLION_SIZE, "MiB", "2.0")
shutil.rmtree(w("million"))

# ---- in-process figures (Google Benchmark): the same table of pairs

say("in-process figures (Google Benchmark)")
shutil.copy(w("handoff32k.txt"), w("HANDOFF.TXT"))
run([tool("zv_benchmarks"), "--benchmark_repetitions=6", "--benchmark_enable_random_interleaving=true",
     "--benchmark_report_aggregates_only=true", f"--benchmark_out={w('gbench.json')}", "--benchmark_out_format=json"],
    env=dict(os.environ, ZV_BENCH_DIR=WORK))
with open(w("gbench.json")) as f:
    GB = {b["name"]: b for b in json.load(f)["benchmarks"]}


def gb(name):
    b = GB[name + "_median"]
    return b["real_time"], b["time_unit"].replace("us", "µs")


for measure, figure, baseline, goal, earlier in (
        ("STOWMAIL in-process: copying the 32,767 lines into an archive opened as the program opens it, "
         "the close left out / the same bytes read and written 5120 at a time into a file",
         "BM_CopyMessageText", "BM_CopyBaseline", 1.4, "1.66-1.87 (into /dev/null)"),
        ("STOWMAIL in-process: open for appending + one block, 1 GiB / 1 KiB archive",
         "BM_AppendOneBlock/1073741824", "BM_AppendOneBlock/1024", 1.05, None),
        ("STOWMAIL in-process: the same and the close (the write and the flush to the disk), 1 GiB / 1 KiB archive",
         "BM_AppendOneBlockAndClose/1073741824", "BM_AppendOneBlockAndClose/1024", "(the file system's part)", None),
        ("ZVCONV in-process: the conversion of 100,000 records into a new ZV2.CFG / the same bytes read and "
         "written in blocks of 2048 records and flushed",
         "BM_ConvertLegacyFile", "BM_RecordBlocksBaseline", "(without the process start)", None),
        ("ZVCONV in-process: the end-of-file test / the conversion of one record",
         "BM_RecordFileAtEnd", "BM_ConvertRecord", "(per record)", None)):
    (a, unit), (b, _) = gb(figure), gb(baseline)
    ratio_row(measure, a, b, unit, goal, earlier)

# ---- out

timing = (f"hyperfine {subprocess.run(['hyperfine', '--version'], capture_output=True, text=True).stdout.split()[1]}"
          if HYPERFINE else "without hyperfine: timed by bench/run.py itself, Python's start of each run included")
lines = [
    f"Measured {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC on {describe_machine()}.",
    f"Timing: {timing}; the commands of each ratio take turns in {ROUNDS} rounds of {PER_ROUND} runs "
    "(2 warm-up runs each; ZVCONV half as many a round), the median of all runs taken.",
]
if PROGRAMS != BIN:
    lines.append(f"Programs measured: those of {PROGRAMS}.")
figures, goal_lines = table([ROWS])
lines += [""] + figures + ["", "Goals:", ""] + goal_lines
text = "\n".join(lines) + "\n"
print(text)
out = RESULTS if SITTING is None else os.path.join(BUILD, f"bench-sitting-{SITTING}.md")
with open(out, "w") as f:
    f.write(text)
if SITTING is not None:
    with open(os.path.join(BUILD, f"bench-sitting-{SITTING}.json"), "w") as f:
        json.dump(ROWS, f)
say(f"table written to {out}; details in {WORK}")
