#!/usr/bin/env python3
"""Times tandrel against cat, ffmpeg and sox joining the same wave files.

    python3 bench/bench.py [--cold] [--scale S] [--reps N] [--settle SECONDS] [--workloads W,...]
                           [--peers P,...] [--odd-sizes] [--tandrel PATH] [--baseline PATH] [FOLDER]

Makes deterministic workloads in FOLDER (default /tmp/tandrel-bench; never inside the repository):

    few-large   8 files of 256 MiB, 16-bit stereo 44.1 kHz PCM
    many-small  4,000 files of 256 KiB
    tiny        20,000 files of 8 KiB
    huge        3 files of 2 GiB: a 6 GiB output, written as RF64

--scale shrinks them (file size for few-large and huge, file count for the others) for a quick run.

--odd-sizes makes every file a few whole frames longer than its round size, each by another count
(up to 4,092 bytes, at most a 64th of the size), in folders of their own. Files of round sizes end
where a page of the cache ends, so cat's copy of whole files moves whole pages into whole pages of
its output, which the kernel does fastest; a joiner leaves the headers out, so its output's pages
never fall on its inputs' pages. The waves real tools write have no round sizes, and cat's copy
then falls across pages as well.

For each workload every command first runs once and its output is checked to be a correct join
(cat's: the input files end to end; the others': the inputs' samples end to end). Then the commands
run N times each, each time into a fresh output that is deleted afterwards. In every repetition cat
and tandrel run back to back, taking turns to go first, then the peers, in turns. Before every
timed run the script syncs and waits --settle seconds (default 3): on a virtual machine that hands
freed memory back to its host (Linux's free page reporting waits 2 s), a command that starts at once
reuses the pages the previous output just freed while they are still backed, and runs faster than
one that starts later; the pause gives every command the same start.
It prints the median wall time, the median of the per-repetition ratios to cat's time with their
range, and the peak resident memory (from the kernel's rusage of the child). Peers that are not
installed are left out; a peer that fails is reported with its message.

--cold times every run from a cold cache: before each timed run the script syncs, drops the page
cache, dentries and inodes (echo 3 > /proc/sys/vm/drop_caches, which needs root; without it the
script says so and skips), then waits --settle seconds. Unless told otherwise it then times cat and
tandrel alone on few-large, many-small and tiny at scale 0.25 (8 x 64 MiB, 1,000 x 256 KiB,
5,000 x 8 KiB), where a run from the disk still takes seconds, not minutes.

--baseline PATH times a second build of tandrel (say, one of an earlier commit) in the same turns
as cat and tandrel, as the row "baseline", and prints the median of tandrel's time over the
baseline's, pair by pair: the way to see what a change costs or gains on a machine whose speed
drifts from minute to minute.
"""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

MiB = 1 << 20
KiB = 1 << 10
HEADER = 44
GNU_TIME = "/usr/bin/time"
FORMAT = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)


def wave_header(data_size):
    return (b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + FORMAT +
            b"data" + struct.pack("<I", data_size))


def extra_frames_bytes(i, file_size):
    """With --odd-sizes, the bytes of whole frames file i has beyond `file_size`: 0 to 4,092, and
    at most a 64th of the size, spread over the files."""
    return 4 * ((i * 7919) % max(1, min(1024, file_size // 256)))


def make_workload(folder, name, count, file_size, odd=False):
    """Writes `count` waves of `file_size` bytes each (with `odd`, each a few frames longer, see
    extra_frames_bytes), once; returns their paths."""
    # The name holds the sizes, so that a scaled run keeps the full-size files.
    where = folder / f"{name}-{count}x{file_size}{'-odd' if odd else ''}"
    done = where / ".complete"
    paths = [where / f"{i:05d}.wav" for i in range(count)]
    stamp = f"{count} {file_size}{' odd' if odd else ''}\n"
    if done.exists() and done.read_text() == stamp:
        return paths
    shutil.rmtree(where, ignore_errors=True)
    where.mkdir(parents=True)
    block = random.Random(1).randbytes(MiB)
    for i, path in enumerate(paths):
        data_size = file_size - HEADER + (extra_frames_bytes(i, file_size) if odd else 0)
        with open(path, "wb") as out:
            out.write(wave_header(data_size))
            left, at = data_size, (i * 4099) % MiB
            while left > 0:
                piece = block[at:at + left]
                out.write(piece)
                left -= len(piece)
                at = 0
    done.write_text(stamp)
    return paths


def data_digest(path):
    """Digest of a wave's data chunk body (the files here and the outputs have nothing after it)."""
    with open(path, "rb") as f:
        head = f.read(64 * KiB)
        at = 12
        while at + 8 <= len(head):
            cid, size = head[at:at + 4], struct.unpack("<I", head[at + 4:at + 8])[0]
            if cid == b"data":
                f.seek(at + 8)
                return file_digest_from(f)
            at += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def file_digest_from(f):
    h = hashlib.blake2b()
    while chunk := f.read(8 * MiB):
        h.update(chunk)
    return h.hexdigest()


def expected_digests(paths):
    whole, data = hashlib.blake2b(), hashlib.blake2b()
    for p in paths:
        with open(p, "rb") as f:
            head = f.read(HEADER)
            whole.update(head)
            while chunk := f.read(8 * MiB):
                whole.update(chunk)
                data.update(chunk)
    return whole.hexdigest(), data.hexdigest()


def run(argv, stdout_path=None):
    """Runs argv under GNU time; returns (seconds, peak RSS in KiB, exit status, stderr text).

    The peak RSS comes from GNU time, whose own child is small: a child forked from this Python
    process would count Python's pages in its rusage.
    """
    report = Path(os.environ.get("TMPDIR", "/tmp")) / f"tandrel-bench-time-{os.getpid()}"
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.run([GNU_TIME, "-f", "%M", "-o", str(report), "--"] + argv, stdout=out,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if stdout_path:
        out.close()
    lines = report.read_text().split()
    report.unlink()
    return seconds, int(lines[-1]), proc.returncode, proc.stderr.decode(errors="replace")


def commands(tool, paths, folder, tandrel, baseline=None):
    """argv, path its output goes to (by redirection or by name), and whether the output is a wave."""
    out = folder / "out.wav"
    if tool == "cat":
        return ["cat"] + [str(p) for p in paths], out, True, False
    if tool in ("tandrel", "baseline"):
        playlist = folder / "playlist.txt"
        playlist.write_text("benchmark\n" + "".join(f"{p}\n" for p in paths))
        return [tandrel if tool == "tandrel" else baseline, str(playlist), str(out)], out, False, True
    if tool == "ffmpeg":
        listing = folder / "ffmpeg-list.txt"
        listing.write_text("".join(f"file '{p}'\n" for p in paths))
        return (["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", str(listing), "-c", "copy",
                 str(out)], out, False, True)
    if tool == "sox":
        return ["sox"] + [str(p) for p in paths] + [str(out)], out, False, True
    raise ValueError(tool)


def drop(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


DROP_CACHES = Path("/proc/sys/vm/drop_caches")


def can_drop_caches():
    return os.geteuid() == 0 and os.access(DROP_CACHES, os.W_OK)


def drop_caches():
    """Writes back dirty pages, then empties the page cache, dentries and inodes."""
    subprocess.run(["sync"], check=True)
    DROP_CACHES.write_text("3\n")


def bench_workload(name, paths, folder, tools, reps, tandrel, settle, cold=False, baseline=None):
    total = sum(p.stat().st_size for p in paths)
    print(f"\n## {name}: {len(paths)} files, {total / MiB:.0f} MiB", flush=True)
    whole, data = expected_digests(paths)
    runs = {}
    for tool in tools:
        argv, out, redirect, is_wave = commands(tool, paths, folder, tandrel, baseline)
        drop(out)
        seconds, rss, status, err = run(argv, out if redirect else None)
        if status != 0:
            print(f"- {tool}: fails (status {status}): {err.strip().splitlines()[-1] if err.strip() else ''}")
            drop(out)
            continue
        got = data_digest(out) if is_wave else file_digest_from(open(out, "rb"))
        drop(out)
        if got != (data if is_wave else whole):
            print(f"- {tool}: output is not a correct join; left out")
            continue
        runs[tool] = (argv, out, redirect, [], [])
    subprocess.run(["sync"])
    pair = [t for t in ("cat", "tandrel", "baseline") if t in runs]
    peers = [t for t in runs if t not in pair]
    for rep in range(reps):
        # cat and tandrel (and the baseline) run back to back, in turns first,
        # so that each ratio compares runs made under the same conditions; the
        # peers follow, in turns too.
        shift = rep % len(peers) if peers else 0
        turn = rep % len(pair) if pair else 0
        for tool in pair[turn:] + pair[:turn] + peers[shift:] + peers[:shift]:
            argv, out, redirect, times, rsss = runs[tool]
            if cold:
                drop_caches()
            time.sleep(settle)
            seconds, rss, status, err = run(argv, out if redirect else None)
            if status != 0:
                raise SystemExit(f"{tool} failed on repetition {rep}: {err}")
            times.append(seconds)
            rsss.append(rss)
            drop(out)
            subprocess.run(["sync"])
    rows = []
    cat_times = runs["cat"][3] if "cat" in runs else None
    for tool, (_, _, _, times, rsss) in runs.items():
        ratios = [t / c for t, c in zip(times, cat_times)] if cat_times else [float("nan")]
        rows.append((tool, statistics.median(times), statistics.median(ratios), min(ratios), max(ratios),
                     max(rsss) / KiB))
    print(f"| command | median s{' (cold)' if cold else ''} | ratio to cat | ratios from-to | peak RSS MiB |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for tool, median, ratio, low, high, rss in rows:
        print(f"| {tool} | {median:.3f} | {ratio:.2f} | {low:.2f}-{high:.2f} | {rss:.1f} |")
    if "tandrel" in runs and "baseline" in runs:
        over = [t / b for t, b in zip(runs["tandrel"][3], runs["baseline"][3])]
        print(f"\ntandrel / baseline, pair by pair: median {statistics.median(over):.2f} "
              f"({min(over):.2f}-{max(over):.2f})")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder", nargs="?", default="/tmp/tandrel-bench")
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before every timed run (needs root; see the module's text)")
    parser.add_argument("--scale", type=float, default=None, help="default 1, or 0.25 with --cold")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds to wait before every timed run (see the module's text)")
    parser.add_argument("--tandrel", default=str(Path(__file__).resolve().parent.parent / "build" / "tandrel"))
    parser.add_argument("--baseline", default=None,
                        help="another tandrel build to time in the same turns (see the module's text)")
    parser.add_argument("--workloads", default=None,
                        help="default few-large,many-small,tiny,huge; few-large,many-small,tiny with --cold")
    parser.add_argument("--odd-sizes", action="store_true",
                        help="files a few frames longer than the round sizes, each by another count "
                             "(see the module's text)")
    parser.add_argument("--peers", default=None,
                        help="peers to time besides cat and tandrel, if installed: default ffmpeg,sox, none with --cold")
    args = parser.parse_args()
    if args.cold and not can_drop_caches():
        print(f"--cold needs root, to write {DROP_CACHES}: skipped")
        return
    if args.scale is None:
        args.scale = 0.25 if args.cold else 1.0
    if args.workloads is None:
        args.workloads = "few-large,many-small,tiny" if args.cold else "few-large,many-small,tiny,huge"
    if args.peers is None:
        args.peers = "" if args.cold else "ffmpeg,sox"

    folder = Path(args.folder).resolve()
    repo = Path(__file__).resolve().parent.parent
    if folder == repo or repo in folder.parents:
        raise SystemExit("the workload folder must be outside the repository")
    if not os.access(args.tandrel, os.X_OK):
        raise SystemExit(f"{args.tandrel} not found: build Tandrel first (cmake -S . -B build && cmake --build build)")
    if not os.access(GNU_TIME, os.X_OK):
        raise SystemExit("GNU time is needed for peak memory: apt-get install time")
    folder.mkdir(parents=True, exist_ok=True)

    if args.baseline and not os.access(args.baseline, os.X_OK):
        raise SystemExit(f"{args.baseline} not found")
    tools = ["cat", "tandrel"] + (["baseline"] if args.baseline else [])
    tools += [t for t in args.peers.split(",") if t and shutil.which(t)]
    workloads = {
        "few-large": (8, max(HEADER + 4, int(256 * MiB * args.scale) // 4 * 4)),
        "many-small": (max(2, int(4000 * args.scale)), 256 * KiB),
        "tiny": (max(2, int(20000 * args.scale)), 8 * KiB),
        "huge": (3, max(HEADER + 4, int(2048 * MiB * args.scale) // 4 * 4)),
    }
    uname = os.uname()
    print(f"# Tandrel benchmark: {uname.sysname} {uname.release}, {os.cpu_count()} cores, scale {args.scale}, "
          f"{args.reps} repetitions, {'cold' if args.cold else 'warm'} cache, "
          f"{'odd' if args.odd_sizes else 'round'} sizes, workloads in {folder}")
    print(f"# peers: {', '.join(tools)}")
    for name in args.workloads.split(","):
        count, size = workloads[name]
        paths = make_workload(folder, name, count, size, args.odd_sizes)
        bench_workload(name, paths, folder, tools, args.reps, args.tandrel, args.settle, args.cold, args.baseline)


if __name__ == "__main__":
    main()
