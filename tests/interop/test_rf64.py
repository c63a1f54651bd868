#!/usr/bin/env python3
"""Joins two waves into an output beyond 4 GiB and has ffprobe, ffmpeg, libsndfile and sox judge it.

The inputs are sparse 16-bit stereo files (holes of silence) with noise written at whole seconds:
the start of the first, the seconds around the output's 4 GiB mark inside the second, and the end
of the second. The output must be RF64; ffprobe must give its exact length in frames, ffmpeg must
decode those seconds to exactly the bytes written there, and sndfile-info and sox --i must read its
length. The output takes about 4 GiB of disk while the test runs.

Usage: test_rf64.py PATH_TO_TANDREL
Without the tools the test is skipped (exit 77), unless CI is set: then it fails.
"""
import random
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import interop_support

TANDREL = None
RATE = 44100
FRAME = 4
SECOND = RATE * FRAME


def sparse_wave(path, seconds, marks):
    """A canonical wave of `seconds` of silence, with `marks` {second: bytes} written into it."""
    size = seconds * SECOND
    header = b"RIFF" + struct.pack("<I", 36 + size) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, SECOND, FRAME, 16)
    header += b"data" + struct.pack("<I", size)
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(44 + size)
        for second, data in marks.items():
            f.seek(44 + second * SECOND)
            f.write(data)


def decode(path, start, seconds):
    """ffmpeg's samples of `path` from second `start` for `seconds`, as raw 16-bit bytes."""
    return subprocess.run(["ffmpeg", "-v", "error", "-ss", str(start), "-i", str(path), "-t", str(seconds),
                           "-f", "s16le", "-c:a", "pcm_s16le", "-"], check=True, capture_output=True).stdout


class Rf64Output(unittest.TestCase):
    def test_join_beyond_4_gib(self):
        noise = random.Random(7)
        block = lambda seconds: noise.randbytes(seconds * SECOND)
        a_seconds, b_seconds = 24340, 20  # the 4 GiB mark falls 8.1 s into b
        a_start, b_cross, b_end = block(1), block(3), block(1)
        with tempfile.TemporaryDirectory(prefix="tandrel-rf64-") as tmp:
            d = Path(tmp)
            sparse_wave(d / "a.wav", a_seconds, {0: a_start})
            sparse_wave(d / "b.wav", b_seconds, {7: b_cross, b_seconds - 1: b_end})
            (d / "list.txt").write_text("title\na.wav\nb.wav\n")
            run = subprocess.run([TANDREL, "list.txt", "out.wav"], cwd=d, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, "Concatting file b.wav: ok.\n")
            self.assertEqual(run.stderr, "Warning: out.wav is larger than 4 GiB; written as RF64\n")
            out = d / "out.wav"
            frames = (a_seconds + b_seconds) * RATE
            with open(out, "rb") as f:
                self.assertEqual(f.read(4), b"RF64")

            probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=duration_ts", "-of", "csv=p=0", str(out)],
                                   check=True, capture_output=True, text=True)
            self.assertEqual(probe.stdout.strip(), str(frames))

            self.assertEqual(decode(out, 0, 1), a_start)
            self.assertEqual(decode(out, a_seconds + 7, 3), b_cross)
            self.assertEqual(decode(out, a_seconds + b_seconds - 1, 1), b_end)

            info = subprocess.run(["sndfile-info", str(out)], check=True, capture_output=True, text=True).stdout
            self.assertIn(f"Frames      : {frames}\n", info)
            self.assertNotIn("Error", info)

            sox = subprocess.run(["sox", "--i", "-s", str(out)], capture_output=True, text=True)
            self.assertEqual(sox.returncode, 0, sox.stderr)
            self.assertEqual(sox.stdout.strip(), str(frames))


if __name__ == "__main__":
    TANDREL = interop_support.tandrel_from_argv()
    sys.exit(interop_support.run("the RF64 interop test", ("ffmpeg", "ffprobe", "sndfile-info", "sox")))
