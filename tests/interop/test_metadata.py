#!/usr/bin/env python3
"""Joins the parts of recorder takes with --keep-metadata and --fill-gaps, and has ffprobe and libsndfile
read back what was kept.

Each take is a list of parts made by the commands beside them (Broadcast Wave files written by ffmpeg and
by libsndfile, whose bext chunks count each part's first sample from midnight), with the chunks a
recorder adds (iXML, cue points and their texts) appended as bytes. For each join: ffprobe gives the
first part's time reference, sndfile-metadata-get its description and its CodingHistory with one line
more, the iXML chunk is the first part's byte for byte, sndfile-info lists every kept cue point at its
frame in the output, the samples are the parts' (with the silence that fills a gap), the warnings are
exactly those of the gaps and overlaps, and sox, ffprobe and sndfile-info find nothing wrong.

Usage: test_metadata.py PATH_TO_TANDREL
Without sox, ffmpeg or libsndfile's programs, or with a tandrel that has no --keep-metadata, the test is
skipped (exit 77), unless CI is set: then it fails.
"""
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import interop_support

TANDREL = None

MIDNIGHT_PLUS_HOUR = 3600 * 48000
FFMPEG_BWF = ("ffmpeg -v error -y -f lavfi -i sine=frequency={f}:duration={d}:sample_rate=48000 -ac 2 "
              "-c:a pcm_s24le -write_bext 1 -metadata description='Scene 12 take 3' "
              "-metadata originator='Field Recorder' -metadata time_reference={{tr}} "
              "-metadata coding_history=$'A=PCM,F=48000,W=24,M=stereo,T=recorder\\r\\n' {rf64} {{out}}")
# libsndfile writes a bext chunk of version 2 with the loudness given, and a CodingHistory line of its own.
SNDFILE_BWF = ("sox -n -r {rate} -c {channels} -b {bits} src_{{out}} synth {d} sine {f} && "
               "sndfile-metadata-set --bext-description 'Interview' --bext-originator 'Field Recorder' "
               "--bext-loudness-value -23.5 --bext-loudness-range 7.5 --bext-time-ref {{tr}} "
               "--bext-coding-hist 'A=PCM,F={rate},W={bits},M=mono,T=recorder' src_{{out}} {{out}}")

IXML = b'<?xml version="1.0" encoding="UTF-8"?><BWFXML><IXML_VERSION>2.10</IXML_VERSION><SCENE>12</SCENE>' \
       b'<TAKE>3</TAKE></BWFXML>'


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def cue_chunk(points):
    """A cue chunk of (id, frame) points in the data chunk."""
    body = struct.pack("<I", len(points))
    for cid, frame in points:
        body += struct.pack("<II4sIII", cid, frame, b"data", 0, 0, frame)
    return chunk(b"cue ", body)


def adtl_list(texts):
    """A LIST chunk of type adtl: (kind, cue id, text) labels and notes, or ("ltxt", id, length, text)."""
    body = b"adtl"
    for kind, cid, *rest in texts:
        if kind == "ltxt":
            length, text = rest
            body += chunk(b"ltxt", struct.pack("<III4H", cid, length, 0x206E6772, 0, 0, 0, 0) + text.encode() + b"\0")
        else:
            body += chunk(kind.encode(), struct.pack("<I", cid) + rest[0].encode() + b"\0")
    return chunk(b"LIST", body)


def chunks(path):
    """(id, body) of every chunk of a RIFF or RF64 file; the data chunk's body as long as it declares (the
    ds64 chunk's size in RF64)."""
    data = Path(path).read_bytes()
    found, at, ds64_data = [], 12, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"ds64":
            ds64_data = struct.unpack("<Q", data[at + 16:at + 24])[0]
        if cid == b"data" and size == 0xFFFFFFFF and ds64_data is not None:
            size = ds64_data
        found.append((cid, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def body_of(path, cid):
    return next(body for found, body in chunks(path) if found == cid)


def append_chunks(path, more):
    """Appends chunks to a plain RIFF file and sets its outer size."""
    data = bytearray(Path(path).read_bytes())
    assert data[:4] == b"RIFF", path
    for piece in more:
        data += piece
    data[4:8] = struct.pack("<I", len(data) - 8)
    Path(path).write_bytes(bytes(data))


def block_align(path):
    return struct.unpack("<H", body_of(path, b"fmt ")[12:14])[0]


def frames(path):
    return len(body_of(path, b"data")) // block_align(path)


def time_reference(path):
    return struct.unpack("<Q", body_of(path, b"bext")[338:346])[0]


def decoded(path):
    """The file's samples as ffmpeg decodes them, as 64-bit floats."""
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "f64le", "-c:a", "pcm_f64le", "-"],
                         capture_output=True, check=True)
    assert run.stderr == b"", run.stderr
    return run.stdout


def version():
    run = subprocess.run([TANDREL, "--version"], capture_output=True, text=True, check=True)
    return re.search(r"\d+\.\d+\.\d+", run.stdout).group(0)


class Take:
    """The parts of one take, made in a scratch folder from (command, offset, chunks) each: the command's
    {tr} is the part's time reference, the one before's plus its frames, moved by `offset` frames (a gap
    when positive, an overlap when negative); `chunks` are appended to the file it makes."""

    def __init__(self, test, name, parts):
        self.folder = Path(tempfile.mkdtemp(prefix=f"tandrel-metadata-{name}-"))
        test.addCleanup(shutil.rmtree, self.folder)
        self.parts = []
        tr = MIDNIGHT_PLUS_HOUR
        for i, (command, offset, more) in enumerate(parts):
            part = f"part{i + 1}.wav"
            if i > 0:
                tr += frames(self.folder / self.parts[-1]) + offset
            subprocess.run(["bash", "-o", "pipefail", "-c", command.format(out=part, tr=tr)], cwd=self.folder,
                           check=True, capture_output=True)
            if more:
                append_chunks(self.folder / part, more)
            self.parts.append(part)
        (self.folder / "playlist.txt").write_text(name + "\n" + "".join(p + "\n" for p in self.parts))

    def path(self, part):
        return self.folder / part

    def join(self, test, *options):
        out = self.folder / "joined.wav"
        run = subprocess.run([TANDREL, *options, "playlist.txt", "joined.wav"], cwd=self.folder,
                             capture_output=True, text=True)
        test.assertEqual(run.returncode, 0, run.stderr)
        test.assertEqual(run.stdout, "".join(f"Concatting file {p}: ok.\n" for p in self.parts[1:]))
        test.assertEqual(interop_support.complaints(out), set(), "the readers complain")
        return out, run.stderr


class Metadata(unittest.TestCase):
    def ffmpeg_take(self):
        # The first part has an INFO list (ffmpeg's), then an iXML chunk and cue points after its data, as
        # recorders write them; the second is RF64 and follows the first; the third begins 4,800 frames (0.1 s)
        # late and has cue points with a note and a labelled text.
        return Take(self, "ffmpeg", [
            (FFMPEG_BWF.format(f=440, d=0.5, rf64=""), 0,
             [chunk(b"iXML", IXML), cue_chunk([(1, 1000), (2, 12000)]),
              adtl_list([("labl", 1, "clap"), ("labl", 2, "plane")])]),
            (FFMPEG_BWF.format(f=550, d=0.3, rf64="-rf64 always"), 0, []),
            (FFMPEG_BWF.format(f=660, d=0.2, rf64=""), 4800,
             [cue_chunk([(7, 0), (3, 2400)]),
              adtl_list([("labl", 3, "cough"), ("note", 3, "take the line again"), ("ltxt", 7, 480, "breath")])]),
        ])

    def test_the_take_keeps_the_first_parts_identity(self):
        take = self.ffmpeg_take()
        first = take.path("part1.wav")
        out, warnings = take.join(self, "--keep-metadata")
        # Contiguous parts give no warning; the late one does, and is not filled.
        self.assertEqual(warnings, "Warning: part3.wav: its time reference leaves a gap of 4800 frames (0.1 s) "
                                   "after the wave before it\n")

        # The first part's identity, in its order, between the format chunk and the data chunk; PEAK, levl
        # and the cue chunks are no identity.
        ids = [cid for cid, _ in chunks(out)]
        self.assertEqual(ids[:ids.index(b"data")], [b"fmt ", b"bext", b"LIST", b"iXML"])
        self.assertEqual(body_of(out, b"iXML"), IXML)
        self.assertEqual(body_of(out, b"LIST"), body_of(first, b"LIST"))

        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=time_reference", "-of",
                                "csv=p=0", str(out)], capture_output=True, text=True, check=True)
        self.assertEqual(probe.stdout.strip(), str(MIDNIGHT_PLUS_HOUR))
        meta = subprocess.run(["sndfile-metadata-get", "--bext-description", "--bext-coding-hist", str(out)],
                              capture_output=True, text=True, check=True).stdout
        self.assertIn("Description            : Scene 12 take 3\n", meta)
        history = meta.split("Coding history         : ", 1)[1]
        self.assertEqual(history.rstrip("\n").splitlines(), [
            "A=PCM,F=48000,W=24,M=stereo,T=recorder",
            f"A=PCM,F=48000,W=24,M=stereo,T=parts joined by Tandrel {version()}"])
        # The fixed fields are the first part's.
        self.assertEqual(body_of(out, b"bext")[:348], body_of(first, b"bext")[:348])

        self.assertEqual(decoded(out), b"".join(decoded(take.path(p)) for p in take.parts))

        # Without the option, none of it.
        plain, warnings = take.join(self)
        self.assertEqual(warnings, "")
        self.assertEqual([cid for cid, _ in chunks(plain)], [b"fmt ", b"data"])

    def test_cue_points_of_every_part_where_they_fall(self):
        take = self.ffmpeg_take()
        out, warnings = take.join(self, "--fill-gaps", "--markers")
        self.assertEqual(warnings, "Warning: part3.wav: its time reference leaves a gap of 4800 frames (0.1 s) "
                                   "after the wave before it, filled with silence\n")
        f1, f2 = frames(take.path("part1.wav")), frames(take.path("part2.wav"))
        third = f1 + f2 + 4800
        expected = [(0, "part1.wav"), (1000, "clap"), (12000, "plane"), (f1, "part2.wav"), (third, "part3.wav"),
                    (third, None), (third + 2400, "cough")]
        info = subprocess.run(["sndfile-info", str(out)], capture_output=True, text=True, check=True).stdout
        cues = [(int(cid), int(pos)) for cid, pos in re.findall(r"Cue ID :\s*(\d+)\s+Pos :\s*(\d+)", info)]
        self.assertEqual(cues, [(i + 1, frame) for i, (frame, _) in enumerate(expected)], info)
        labels = re.findall(r"labl : (\d+) : (.*)", info)
        self.assertEqual(labels, [(str(i + 1), label) for i, (_, label) in enumerate(expected) if label], info)
        # The silence is there: the samples of the third part begin where its cue points say.
        silence = bytes(4800 * 6)
        data = body_of(out, b"data")
        self.assertEqual(data, b"".join([body_of(take.path("part1.wav"), b"data"),
                                         body_of(take.path("part2.wav"), b"data"), silence,
                                         body_of(take.path("part3.wav"), b"data")]))

    def test_gaps_and_overlaps_between_parts(self):
        # The second part begins 2,400 frames late, the third overlaps it by 480 frames, the fourth begins 61
        # seconds late: likely another take, not filled.
        make = SNDFILE_BWF.format(rate=48000, channels=1, bits=16, d=0.2, f=440)
        take = Take(self, "sndfile", [(make, offset, []) for offset in (0, 2400, -480, 61 * 48000)])
        out, warnings = take.join(self, "--fill-gaps")
        self.assertEqual(warnings, "".join([
            "Warning: part2.wav: its time reference leaves a gap of 2400 frames (0.05 s) after the wave before it, "
            "filled with silence\n",
            "Warning: part3.wav: its time reference overlaps the wave before it by 480 frames (0.01 s)\n",
            f"Warning: part4.wav: its time reference leaves a gap of {61 * 48000} frames (61 s) after the wave "
            "before it\n"]))
        parts = [body_of(take.path(p), b"data") for p in take.parts]
        self.assertEqual(body_of(out, b"data"), parts[0] + bytes(2400 * 2) + b"".join(parts[1:]))
        # The loudness was measured on the first part alone: not given now; the version stays 2.
        bext = body_of(out, b"bext")
        self.assertEqual(struct.unpack("<H", bext[346:348])[0], 2)
        self.assertEqual(struct.unpack("<5H", bext[412:422]), (0x7FFF,) * 5)
        self.assertNotEqual(struct.unpack("<5H", body_of(take.path("part1.wav"), b"bext")[412:422]),
                            (0x7FFF,) * 5)
        meta = subprocess.run(["sndfile-metadata-get", "--bext-coding-hist", str(out)], capture_output=True,
                              text=True, check=True).stdout
        self.assertTrue(meta.rstrip("\n").endswith(f"A=PCM,F=48000,W=16,M=mono,T=parts joined by Tandrel {version()}"),
                        meta)

    def test_eight_bit_silence(self):
        make = SNDFILE_BWF.format(rate=8000, channels=1, bits=8, d=0.1001, f=440)
        take = Take(self, "pcm8", [(make, 0, []), (make, 77, [])])
        out, warnings = take.join(self, "--fill-gaps")
        self.assertEqual(warnings, "Warning: part2.wav: its time reference leaves a gap of 77 frames (0.009625 s) "
                                   "after the wave before it, filled with silence\n")
        a, b = (body_of(take.path(p), b"data") for p in take.parts)
        self.assertEqual(len(a) % 2, 1, "the first part should end in a pad byte")
        self.assertEqual(body_of(out, b"data"), a + b"\x80" * 77 + b)
        self.assertEqual(decoded(out), decoded(take.path("part1.wav")) + bytes(77 * 8) + decoded(take.path("part2.wav")))


def main():
    global TANDREL
    TANDREL = interop_support.tandrel_from_argv()

    def unfit():
        help_text = subprocess.run([TANDREL, "--help"], capture_output=True, text=True).stdout
        return None if "--keep-metadata" in help_text else f"{TANDREL} has no --keep-metadata"

    return interop_support.run("the metadata interop test",
                               ("sox", "ffmpeg", "ffprobe", "sndfile-info", "sndfile-metadata-get",
                                "sndfile-metadata-set"), unfit)


if __name__ == "__main__":
    sys.exit(main())
