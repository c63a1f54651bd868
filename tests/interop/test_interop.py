#!/usr/bin/env python3
"""Joins wave files written by sox and ffmpeg, and has sox and ffmpeg judge the result.

Each group is a playlist of files made by the commands listed beside them (so the file shape each
case covers is plain to see), with the report line each entry must get. For every joined output:
sox --i and ffprobe read it without complaint, and its samples decoded by ffmpeg equal the decoded
samples of the entries that joined, in playlist order (for ADPCM, the raw data bytes). Entries whose
data size was left unfinished must get their warning.

Usage: test_interop.py PATH_TO_TANDREL
Without sox or ffmpeg the test is skipped (exit 77), unless CI is set: then it fails.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TANDREL = None

SINE = "ffmpeg -v error -y -f lavfi -i sine=frequency={f}:duration={d}:sample_rate={rate}"

GROUPS = {
    "pcm16_stereo": [
        ("sox16.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.4 sine 440", None),
        ("ffmpeg_list.wav", SINE.format(f=550, d=0.3, rate=44100) + " -ac 2 {out}", "ok."),
        ("ffmpeg_rf64_junk.wav", SINE.format(f=660, d=0.2, rate=44100) + " -ac 2 -rf64 auto {out}", "ok."),
        ("ffmpeg_pipe.wav", SINE.format(f=770, d=0.3, rate=44100) + " -ac 2 -f wav - | cat > {out}", "ok."),
        ("sox_pipe.wav", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.3 sine 880 | cat > {out}", "ok."),
        ("sox8_mono.wav", "sox -n -r 44100 -c 1 -b 8 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different channel counts"),
        ("sox16_48k.wav", "sox -n -r 48000 -c 2 -b 16 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different sample rates"),
        ("ffmpeg_u8_stereo.wav", SINE.format(f=440, d=0.2, rate=44100) + " -ac 2 -c:a pcm_u8 {out}",
         "error: Can't concatenate waves with different sample sizes"),
        ("sox24_stereo.wav", "sox -n -r 44100 -c 2 -b 24 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different format tags"),
        ("sox16_again.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.25 sine 330", "ok."),
    ],
    "pcm8_mono": [
        ("sox8.wav", "sox -n -r 22050 -c 1 -b 8 {out} synth 0.3 sine 440", None),
        ("ffmpeg_u8.wav", SINE.format(f=550, d=0.3, rate=22050) + " -ac 1 -c:a pcm_u8 {out}", "ok."),
        ("sox8_odd.wav", "sox -n -r 22050 -c 1 -b 8 {out} synth 0.10001 sine 660", "ok."),
        ("sox8_more.wav", "sox -n -r 22050 -c 1 -b 8 {out} synth 0.2 sine 330", "ok."),
    ],
    "pcm24_extensible": [
        ("sox24.wav", "sox -n -r 48000 -c 2 -b 24 {out} synth 0.3 sine 440", None),
        ("ffmpeg24.wav", SINE.format(f=550, d=0.3, rate=48000) + " -ac 2 -c:a pcm_s24le {out}", "ok."),
        ("ffmpeg24_pipe.wav", SINE.format(f=660, d=0.2, rate=48000) + " -ac 2 -c:a pcm_s24le -f wav - | cat > {out}",
         "ok."),
    ],
    "float32": [
        ("sox_float.wav", "sox -n -r 44100 -c 2 -b 32 -e floating-point {out} synth 0.3 sine 440", None),
        ("sox_float_more.wav", "sox -n -r 44100 -c 2 -b 32 -e floating-point {out} synth 0.2 sine 550", "ok."),
        # ffmpeg writes stereo float as WAVE_FORMAT_EXTENSIBLE, sox as plain IEEE float (tag 3).
        ("ffmpeg_float.wav", SINE.format(f=660, d=0.2, rate=44100) + " -ac 2 -c:a pcm_f32le {out}",
         "error: Can't concatenate waves with different format tags"),
    ],
    "six_channels": [
        ("sox6.wav", "sox -n -r 48000 -c 6 -b 16 {out} synth 0.3 sine 440", None),
        ("ffmpeg6.wav", SINE.format(f=550, d=0.3, rate=48000) + " -ac 6 -c:a pcm_s16le {out}", "ok."),
        ("sox2.wav", "sox -n -r 48000 -c 2 -b 16 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different format tags"),
    ],
    "ima_adpcm": [
        ("adpcm1.wav", SINE.format(f=440, d=0.5, rate=44100) + " -ac 2 -acodec adpcm_ima_wav {out}", None),
        ("adpcm2.wav", SINE.format(f=550, d=0.3, rate=44100) + " -ac 2 -acodec adpcm_ima_wav {out}", "ok."),
        ("adpcm_mono.wav", SINE.format(f=550, d=0.3, rate=44100) + " -ac 1 -acodec adpcm_ima_wav {out}",
         "error: Can't concatenate waves with different channel counts"),
        ("pcm.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different format tags"),
    ],
}


def wave_layout(path):
    """(data offset, declared data size, block align) of a wave file, by a plain chunk walk."""
    data = Path(path).read_bytes()
    at, align = 12, 0
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"fmt ":
            align = struct.unpack("<H", data[at + 20:at + 22])[0]
        if cid == b"data":
            return at + 8, size, align
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path}: no data chunk")


def data_bytes(path):
    """The sample bytes a reader takes: what the data chunk declares, or the whole frames present."""
    offset, declared, align = wave_layout(path)
    data = Path(path).read_bytes()[offset:]
    if len(data) < declared:
        return data[:len(data) - len(data) % align if align else len(data)]
    return data[:declared]


def decoded(path):
    """The file's samples as ffmpeg decodes them, as 64-bit floats."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "f64le", "-c:a", "pcm_f64le", "-"],
                            capture_output=True, check=True)
    assert result.stderr == b"", result.stderr
    return result.stdout


class Interop(unittest.TestCase):
    def join_group(self, name, entries):
        folder = Path(tempfile.mkdtemp(prefix=f"tandrel-interop-{name}-"))
        self.addCleanup(shutil.rmtree, folder)
        for file, command, _ in entries:
            subprocess.run(["bash", "-o", "pipefail", "-c", command.format(out=file)], cwd=folder, check=True,
                           capture_output=True)
        (folder / "playlist.txt").write_text(name + "\n" + "".join(file + "\n" for file, _, _ in entries))
        run = subprocess.run([TANDREL, "playlist.txt", "joined.wav"], cwd=folder, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)

        # One report line per entry after the first, exactly as expected.
        expected = "".join(f"Concatting file {file}: {report}\n" for file, _, report in entries[1:])
        self.assertEqual(run.stdout, expected)

        # A warning for each entry whose data size was left unfinished.
        warnings = ""
        for file, _, _ in entries:
            offset, declared, align = wave_layout(folder / file)
            present = len(data_bytes(folder / file))
            if declared != present:
                warnings += (f"Warning: {file}: data chunk declares {declared} bytes, {present} present; "
                             f"using {present}\n")
        self.assertEqual(run.stderr, warnings)

        joined = folder / "joined.wav"
        info = subprocess.run(["sox", "--i", str(joined)], capture_output=True, text=True)
        self.assertEqual((info.returncode, info.stderr), (0, ""), "sox --i complains")
        probe = subprocess.run(["ffprobe", "-v", "error", str(joined)], capture_output=True, text=True)
        self.assertEqual((probe.returncode, probe.stderr), (0, ""), "ffprobe complains")

        kept = [folder / file for file, _, report in entries if report in (None, "ok.")]
        self.assertEqual(data_bytes(joined), b"".join(data_bytes(f) for f in kept))
        return folder, kept

    def test_groups(self):
        for name, entries in GROUPS.items():
            if name == "ima_adpcm":
                continue
            with self.subTest(group=name):
                folder, kept = self.join_group(name, entries)
                self.assertEqual(decoded(folder / "joined.wav"), b"".join(decoded(f) for f in kept))

    def test_ima_adpcm(self):
        # Blocks of IMA ADPCM decode on their own; the data bytes are compared above. The joined
        # file must still decode, to as many frames as its inputs.
        folder, kept = self.join_group("ima_adpcm", GROUPS["ima_adpcm"])
        self.assertEqual(len(decoded(folder / "joined.wav")), sum(len(decoded(f)) for f in kept))


def main():
    global TANDREL
    TANDREL = os.path.abspath(sys.argv.pop(1))
    missing = [tool for tool in ("sox", "ffmpeg", "ffprobe") if shutil.which(tool) is None]
    if missing:
        if os.environ.get("CI"):
            print(f"FAIL: {', '.join(missing)} not installed, and CI needs the interop tests to run")
            return 1
        print(f"SKIP: {', '.join(missing)} not installed (apt-get install sox ffmpeg)")
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
