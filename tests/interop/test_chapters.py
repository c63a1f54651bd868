#!/usr/bin/env python3
"""Makes an audiobook as its makers do, and has ffprobe and ffmpeg read its chapters back.

Three chapters made by sox and ffmpeg: the first titled by the M3U8 playlist's #EXTINF line, the
second by its own LIST-INFO INAM chunk (ffmpeg's -metadata title), the third by nothing (its path).
Joined with markers, a cue sheet, an index and a chapter file of each kind: ffprobe lists the joined
wave's chapters with those titles at each chapter's first frame; ffmpeg makes an .m4b from the wave
and the ffmetadata file, whose chapters ffprobe lists with the same titles and times; the Podcasting
2.0 JSON file holds them too. With --cd, every track starts on a CD sector: the data chunk is the
inputs' samples each followed by the silence up to the next multiple of 588 frames, and the cue
sheet's and the index's starts are all multiples of 588.

Usage: test_chapters.py PATH_TO_TANDREL
Without sox or ffmpeg the test is skipped (exit 77), unless CI is set: then it fails.
"""
import csv
import json
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

import interop_support

TANDREL = None
RATE = 44100
# Seconds of each chapter: none a whole number of CD sectors.
LENGTHS = (4.3, 5.1, 4.7)
TITLES = ("Chapter 1: The Storm", "Chapter 2: Calm; after = it", "ch3")


def sh(command, cwd):
    subprocess.run(command, shell=True, check=True, cwd=cwd, executable="/bin/bash")


def data_chunk(path):
    """The data chunk's body of a plain RIFF wave."""
    raw = Path(path).read_bytes()
    at = 12
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        if cid == b"data":
            return raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


def chapters(path):
    """(start in seconds, title) of each chapter ffprobe finds in `path`."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", str(path)],
                         capture_output=True, text=True, check=True).stdout
    return [(float(c["start_time"]), c.get("tags", {}).get("title")) for c in json.loads(out)["chapters"]]


class Audiobook(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)
        for number, (seconds, title) in enumerate(zip(LENGTHS, TITLES), 1):
            name = f"ch{number}.wav"
            sh(f"sox -n -r {RATE} -c 2 -b 16 plain_{name} synth {seconds} sine {200 * number}", self.dir)
            if number == 2:
                # The wave's own title, in a LIST-INFO INAM chunk.
                sh(f"ffmpeg -v error -y -i plain_{name} -c:a pcm_s16le -metadata title='{title}' {name}", self.dir)
            else:
                sh(f"mv plain_{name} {name}", self.dir)
        (self.dir / "book.m3u8").write_text(
            f"#EXTM3U\n#EXTINF:4,{TITLES[0]}\nch1.wav\nch2.wav\nch3.wav\n")
        self.frames = [round(seconds * RATE) for seconds in LENGTHS]

    def tearDown(self):
        self.tmp.cleanup()

    def tandrel(self, *args):
        return subprocess.run([TANDREL, *args], capture_output=True, text=True, cwd=self.dir)

    def starts(self, padded=False):
        """Each chapter's first frame in the output."""
        starts, at = [], 0
        for frames in self.frames:
            starts.append(at)
            at += -(-frames // 588) * 588 if padded else frames
        return starts

    def test_titles_reach_every_reader(self):
        run = self.tandrel("-m", "-c", "book.cue", "--index", "book.csv", "--chapters", "book.ffmeta",
                           "book.m3u8", "book.wav")
        self.assertEqual(run.returncode, 0, run.stderr)
        expected = [(start / RATE, title) for start, title in zip(self.starts(), TITLES)]
        # The joined wave's own markers, as ffprobe reads them: a wave with no title keeps its path.
        found = chapters(self.dir / "book.wav")
        self.assertEqual([title for _, title in found], [*TITLES[:2], "ch3.wav"])
        for (start, _), (want, _) in zip(found, expected):
            self.assertAlmostEqual(start, want, places=3)
        # The cue sheet's and the index's titles.
        cue = (self.dir / "book.cue").read_text()
        for title in TITLES:
            self.assertIn(f'TITLE "{title}"', cue)
        with open(self.dir / "book.csv", newline="") as rows:
            self.assertEqual([row["title"] for row in csv.DictReader(rows)], list(TITLES))
        # An audiobook from the wave and the ffmetadata file.
        sh("ffmpeg -v error -y -i book.wav -i book.ffmeta -map_metadata 1 -map_chapters 1 -c:a aac book.m4b",
           self.dir)
        found = chapters(self.dir / "book.m4b")
        self.assertEqual([title for _, title in found], list(TITLES))
        for (start, _), (want, _) in zip(found, expected):
            self.assertAlmostEqual(start, want, places=3)

    def test_podcast_chapters_json(self):
        run = self.tandrel("--chapters", "chapters.json", "book.m3u8", "book.wav")
        self.assertEqual(run.returncode, 0, run.stderr)
        document = json.loads((self.dir / "chapters.json").read_text())
        self.assertEqual(document["version"], "1.2.0")
        self.assertEqual([(c["startTime"], c["title"]) for c in document["chapters"]],
                         [(start / RATE, title) for start, title in zip(self.starts(), TITLES)])

    def test_cd_tracks_start_on_sectors(self):
        run = self.tandrel("--cd", "-c", "disc.cue", "--index", "disc.csv", "book.m3u8", "disc.wav")
        self.assertEqual(run.returncode, 0, run.stderr)
        # The samples of each chapter, then the silence up to the next sector.
        expected = b""
        for number, frames in enumerate(self.frames, 1):
            expected += data_chunk(self.dir / f"ch{number}.wav")
            expected += bytes((-frames % 588) * 4)
        self.assertEqual(data_chunk(self.dir / "disc.wav"), expected)
        for number, frames in enumerate(self.frames, 1):
            self.assertIn(f"Warning: ch{number}.wav: {-frames % 588} frames of silence added to end on a CD sector",
                          run.stderr)
        with open(self.dir / "disc.csv", newline="") as rows:
            starts = [int(row["start_frame"]) for row in csv.DictReader(rows)]
        self.assertEqual(starts, self.starts(padded=True))
        # INDEX mm:ss:ff counts 75ths of a second: a sector each.
        for line in (self.dir / "disc.cue").read_text().splitlines():
            if line.strip().startswith("INDEX 01"):
                minutes, seconds, sectors = map(int, line.split()[-1].split(":"))
                sector = (minutes * 60 + seconds) * 75 + sectors
                self.assertIn(sector * 588, starts)
        self.assertNotIn("inside a CD sector", run.stderr)

    def test_cd_refuses_other_audio(self):
        sh(f"sox -n -r 48000 -c 2 -b 16 dat.wav synth 1 sine 300", self.dir)
        run = self.tandrel("--cd", "-o", "disc.wav", "dat.wav", "ch1.wav")
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, "Can't load dat.wav: --cd joins CD audio only (44,100 Hz, 16-bit stereo)\n")
        self.assertFalse((self.dir / "disc.wav").exists())


if __name__ == "__main__":
    TANDREL = interop_support.tandrel_from_argv()
    raise SystemExit(interop_support.run("the chapters test", ["sox", "ffmpeg", "ffprobe"]))
