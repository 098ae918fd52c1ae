#!/usr/bin/env bash
# qwkhandoff --export of an archive of 1 GiB: the real packer's packet
# stowed by the real programs, its blocks repeated up to the size. Prints
# the time and the largest resident set of each export (goal: at most
# 64 MiB), to an mbox file and to a Maildir.
#
#   bash bench/export_bench.sh [BUILD_DIR]     (default build)
#
# EXPORT_BENCH_MIB the archive's size (default 1024).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-build}" && pwd)
BIN=$BUILD/bin
MIB=${EXPORT_BENCH_MIB:-1024}

for program in qwkhandoff stowmail; do
  [ -x "$BIN/$program" ] || { echo "export_bench: no $BIN/$program; run make build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/archives"
"$BIN/qwkhandoff" --stow "$work/archives" "$here/../tests/fixtures/qwk/NIGHTOWL.QWK" 2>/dev/null
archive=$work/archives/NIGHTOWL.ZV

# The second archive: the smallest blocks there are (no text, short
# fields), each a reply to the one before it: the most blocks that size can
# hold, and an entry kept for every one. One block by stowmail, its number
# and the number it answers rewritten in each copy.
mkdir "$work/small"
printf 'DeLuxe2 message hand-off\r\nB\r\n-\r\nC\r\n-\r\n-\r\nSMALL\r\n1\r\n1\r\n-\r\n01-02-03\r\n04:05\r\nA\r\nB\r\nS\r\n\r\n0\r\n' |
  BIOS_ICA=D2 "$BIN/stowmail" "" "$work/small" >/dev/null
small=$work/small/SMALL.ZV
python3 - "$small" "$MIB" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
start = data.index(b"From: ")
header, block = data[:start], data[start:]
lines = block.split(b"\r\n")
with open(path, "wb") as out:
    out.write(header)
    size, n, chunk = len(header), 1, []
    while True:
        numbers = (b"Conf & Msg Num:      1/%d" % n).ljust(38) + b"Refer Num: %d" % (n - 1)
        copy = b"\r\n".join(lines[:1] + [numbers] + lines[2:])
        if size + len(copy) > mib << 20:
            break
        chunk.append(copy)
        size += len(copy)
        n += 1
        if len(chunk) == 10000:
            out.write(b"".join(chunk))
            chunk = []
    out.write(b"".join(chunk))
PY

# The header stays once; the blocks after it are doubled until the size.
python3 - "$archive" "$MIB" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
start = data.index(b"From: ")
header, blocks = data[:start], data[start:] * 16
with open(path, "wb") as out:
    out.write(header)
    size = len(header)
    while size + len(blocks) <= mib << 20:
        out.write(blocks)
        size += len(blocks)
PY

python3 - "$BIN/qwkhandoff" "$archive" "$small" "$work" <<'PY'
import os, sys, time
qwkhandoff, archive, small, work = sys.argv[1:5]
for path in (archive, small):
    blocks = open(path, "rb").read().count(b"Save type: DeLuxe")
    print(f"{os.path.basename(path)}: {os.path.getsize(path) / (1 << 20):.0f} MiB, {blocks} blocks")
for name, args in (("mbox to a file", ["mbox", archive, os.path.join(work, "out.mbox")]),
                   ("mbox to /dev/null", ["mbox", archive]),
                   ("maildir", ["maildir", archive, os.path.join(work, "Maildir")]),
                   ("mbox of the smallest blocks to /dev/null", ["mbox", small])):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        null = os.open("/dev/null", os.O_WRONLY)
        os.dup2(null, 2)
        if len(args) == 2:
            os.dup2(null, 1)
        os.execv(qwkhandoff, [qwkhandoff, "--export"] + args)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.monotonic() - start
    print(f"--export {name}: {seconds:.1f} s, largest RSS {usage.ru_maxrss / 1024:.1f} MiB, exit {os.waitstatus_to_exitcode(status)}")
    if name == "mbox to a file":
        os.unlink(os.path.join(work, "out.mbox"))
PY
