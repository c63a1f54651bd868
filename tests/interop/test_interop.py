#!/usr/bin/env python3
"""Joins wave files written by sox, ffmpeg and libsndfile, and has all three judge the result.

Each group is a playlist of files made by the commands listed beside them (so the file shape each
case covers is plain to see), with the report line each entry must get. For every joined output:
sox --i, ffprobe and sndfile-info read it without complaint, and its samples decoded by ffmpeg and
by libsndfile equal the samples of the entries that joined as ffmpeg decodes them, in playlist order
(for ADPCM, the raw data bytes), and odd-sized data is followed by its pad byte. Entries whose data
size was left unfinished must get their warning. A join with --markers must show sndfile-info a cue
point and a label at the first frame of every wave that joined, and leave the samples as they were.

Usage: test_interop.py PATH_TO_TANDREL
Without sox, ffmpeg or libsndfile's programs the test is skipped (exit 77), unless CI is set: then
it fails.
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

SINE = "ffmpeg -v error -y -f lavfi -i sine=frequency={f}:duration={d}:sample_rate={rate}"
# libsndfile converts a sox-made source into the encoding given; it writes plain WAV (format tag 1,
# or 3 with fact and PEAK chunks for float), or RF64 for the .rf64 extension.
SNDFILE = "sox -n -r {rate} -c 2 -b 16 src_{{out}} synth {d} sine {f} && sndfile-convert {enc} src_{{out}} {{out}}"
# What a program that writes its header before any sample to a pipe (mpg123 -w -, faad -w) leaves:
# the sizes in it never filled in, 0 for the data chunk.
PIPE_SIZE_ZERO = ("sox -n -r 44100 -c 2 -b 16 -t raw - synth {d} sine {f} | "
                  "(printf 'RIFF\\x24\\0\\0\\0WAVEfmt \\x10\\0\\0\\0\\x01\\0\\x02\\0"
                  "\\x44\\xac\\0\\0\\x10\\xb1\\x02\\0\\x04\\0\\x10\\0data\\0\\0\\0\\0'; cat) > {{out}}")

GROUPS = {
    "pcm16_stereo": [
        ("sox16.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.4 sine 440", None),
        ("ffmpeg_list.wav", SINE.format(f=550, d=0.3, rate=44100) + " -ac 2 {out}", "ok."),
        ("ffmpeg_rf64_junk.wav", SINE.format(f=660, d=0.2, rate=44100) + " -ac 2 -rf64 auto {out}", "ok."),
        ("ffmpeg_pipe.wav", SINE.format(f=770, d=0.3, rate=44100) + " -ac 2 -f wav - | cat > {out}", "ok."),
        ("sox_pipe.wav", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.3 sine 880 | cat > {out}", "ok."),
        ("pipe_size_zero.wav", PIPE_SIZE_ZERO.format(d=0.3, f=990), "ok."),
        ("ffmpeg_rf64.wav", SINE.format(f=1100, d=0.2, rate=44100) + " -ac 2 -rf64 always {out}", "ok."),
        ("sox8_mono.wav", "sox -n -r 44100 -c 1 -b 8 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different channel counts"),
        ("sox16_48k.wav", "sox -n -r 48000 -c 2 -b 16 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different sample rates"),
        ("ffmpeg_u8_stereo.wav", SINE.format(f=440, d=0.2, rate=44100) + " -ac 2 -c:a pcm_u8 {out}",
         "error: Can't concatenate waves with different sample sizes"),
        ("sox24_stereo.wav", "sox -n -r 44100 -c 2 -b 24 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different format tags"),
        ("sox16_again.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 0.25 sine 330", "ok."),
        # libsndfile writes RF64 as WAVE_FORMAT_EXTENSIBLE, even for 16-bit stereo.
        ("sndfile_rf64.wav", "sox -n -r 44100 -c 2 -b 16 src_{out} synth 0.2 sine 1210 && "
         "sndfile-convert -pcm16 src_{out} {out}.rf64 && mv {out}.rf64 {out}", "ok."),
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
    # libsndfile writes 24-bit stereo with format tag 1, sox and ffmpeg as WAVE_FORMAT_EXTENSIBLE
    # with the PCM sub-format: the same samples, which join in any order.
    "pcm24_mixed": [
        ("sndfile24.wav", SNDFILE.format(rate=48000, d=0.3, f=440, enc="-pcm24"), None),
        ("sox24.wav", "sox -n -r 48000 -c 2 -b 24 {out} synth 0.3 sine 550", "ok."),
        ("sndfile24_more.wav", SNDFILE.format(rate=48000, d=0.2, f=660, enc="-pcm24"), "ok."),
        ("ffmpeg24.wav", SINE.format(f=770, d=0.2, rate=48000) + " -ac 2 -c:a pcm_s24le {out}", "ok."),
        ("sndfile16.wav", SNDFILE.format(rate=48000, d=0.2, f=660, enc="-pcm16"),
         "error: Can't concatenate waves with different format tags"),
        ("ffmpeg24_pipe.wav", SINE.format(f=880, d=0.2, rate=48000) + " -ac 2 -c:a pcm_s24le -f wav - | cat > {out}",
         "ok."),
        ("sndfile24_last.wav", SNDFILE.format(rate=48000, d=0.2, f=990, enc="-pcm24"), "ok."),
    ],
    "float32": [
        ("sox_float.wav", "sox -n -r 44100 -c 2 -b 32 -e floating-point {out} synth 0.3 sine 440", None),
        ("sox_float_more.wav", "sox -n -r 44100 -c 2 -b 32 -e floating-point {out} synth 0.2 sine 550", "ok."),
        # ffmpeg writes stereo float as WAVE_FORMAT_EXTENSIBLE, sox and libsndfile as plain IEEE float
        # (tag 3): the same samples.
        ("ffmpeg_float.wav", SINE.format(f=660, d=0.2, rate=44100) + " -ac 2 -c:a pcm_f32le {out}", "ok."),
        ("sndfile_float.wav", SNDFILE.format(rate=44100, d=0.2, f=770, enc="-float32"), "ok."),
        ("ffmpeg_float_again.wav", SINE.format(f=880, d=0.2, rate=44100) + " -ac 2 -c:a pcm_f32le {out}", "ok."),
        ("sndfile24.wav", SNDFILE.format(rate=44100, d=0.2, f=660, enc="-pcm24"),
         "error: Can't concatenate waves with different format tags"),
    ],
    "float32_ends_extensible": [
        ("sndfile_float.wav", SNDFILE.format(rate=48000, d=0.2, f=440, enc="-float32"), None),
        ("ffmpeg_float.wav", SINE.format(f=550, d=0.3, rate=48000) + " -ac 2 -c:a pcm_f32le {out}", "ok."),
    ],
    "six_channels": [
        ("sox6.wav", "sox -n -r 48000 -c 6 -b 16 {out} synth 0.3 sine 440", None),
        ("ffmpeg6.wav", SINE.format(f=550, d=0.3, rate=48000) + " -ac 6 -c:a pcm_s16le {out}", "ok."),
        ("sox2.wav", "sox -n -r 48000 -c 2 -b 16 {out} synth 0.2 sine 440",
         "error: Can't concatenate waves with different format tags"),
    ],
    # ffmpeg decoding AC-3 writes four channels as FL FR SL SR (0x603), sox as FL FR BL BR (0x33):
    # each its producer's default, the same samples.
    "four_channels": [
        ("sox4.wav", "sox -n -r 48000 -c 4 -b 16 {out} synth 0.2 sine 300", None),
        ("ffmpeg_from_ac3.wav", "sox -n -r 48000 -c 4 -b 16 src_{out} synth 0.2 sine 300 && "
         "ffmpeg -v error -y -i src_{out} src_{out}.ac3 && ffmpeg -v error -y -i src_{out}.ac3 -c:a pcm_s16le {out}",
         "ok."),
        ("sox4_again.wav", "sox -n -r 48000 -c 4 -b 16 {out} synth 0.2 sine 440", "ok."),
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
    """(data offset, declared data size, block align) of a wave file, by a plain chunk walk; for RF64,
    the ds64 chunk's data size stands for a data size of 0xFFFFFFFF."""
    data = Path(path).read_bytes()
    at, align, ds64_data = 12, 0, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"ds64" and data[:4] in (b"RF64", b"BW64"):
            ds64_data = struct.unpack("<Q", data[at + 16:at + 24])[0]
        if cid == b"fmt ":
            align = struct.unpack("<H", data[at + 20:at + 22])[0]
        if cid == b"data":
            if size == 0xFFFFFFFF and ds64_data is not None:
                size = ds64_data
            return at + 8, size, align
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path}: no data chunk")


def whole_chunks(data):
    """Whether `data` is a chain of chunks with printable ids, the last one ending at its end."""
    at = 0
    while at < len(data):
        cid = data[at:at + 4]
        if len(data) - at < 8 or not all(0x20 <= c <= 0x7E for c in cid):
            return False
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        if at + 8 + size > len(data):
            return False
        at += 8 + size + (size & 1)
    return True


def data_bytes(path):
    """The sample bytes a reader takes: what the data chunk declares, or the whole frames present when
    it declares more than that, or 0 bytes followed by no chunks (a header written before the samples)."""
    offset, declared, align = wave_layout(path)
    data = Path(path).read_bytes()[offset:]
    if len(data) < declared or (declared == 0 and not whole_chunks(data)):
        return data[:len(data) - len(data) % align if align else len(data)]
    return data[:declared]


def decoded(path):
    """The file's samples as ffmpeg decodes them, as 64-bit floats."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "f64le", "-c:a", "pcm_f64le", "-"],
                            capture_output=True, check=True)
    assert result.stderr == b"", result.stderr
    return result.stdout


def sndfile_encoding(path):
    """The sndfile-convert option for the encoding of a PCM or float wave."""
    data = Path(path).read_bytes()
    at = 12
    while data[at:at + 4] != b"fmt ":
        at += 8 + struct.unpack("<I", data[at + 4:at + 8])[0]
    tag, bits = struct.unpack("<H", data[at + 8:at + 10])[0], struct.unpack("<H", data[at + 22:at + 24])[0]
    if tag == 0xFFFE:
        tag = struct.unpack("<H", data[at + 32:at + 34])[0]
    if tag == 3:
        return f"-float{bits}"
    return "-pcmu8" if bits == 8 else f"-pcm{bits}"


def decoded_by_libsndfile(path):
    """The file's samples as libsndfile decodes them, written raw in the file's own encoding."""
    raw = Path(str(path) + ".raw")
    subprocess.run(["sndfile-convert", sndfile_encoding(path), str(path), str(raw)], capture_output=True,
                   check=True)
    try:
        return raw.read_bytes()
    finally:
        raw.unlink()


class Interop(unittest.TestCase):
    def join_group(self, name, entries, options=()):
        folder = Path(tempfile.mkdtemp(prefix=f"tandrel-interop-{name}-"))
        self.addCleanup(shutil.rmtree, folder)
        for file, command, _ in entries:
            subprocess.run(["bash", "-o", "pipefail", "-c", command.format(out=file)], cwd=folder, check=True,
                           capture_output=True)
        (folder / "playlist.txt").write_text(name + "\n" + "".join(file + "\n" for file, _, _ in entries))
        run = subprocess.run([TANDREL, *options, "playlist.txt", "joined.wav"], cwd=folder, capture_output=True,
                             text=True)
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

        # The output has the header of the last entry that joined: the readers may say of it what they
        # say of that entry (sox warns about every WAVE_FORMAT_EXTENSIBLE float file, ffmpeg's own
        # included), and nothing else.
        joined = folder / "joined.wav"
        kept = [folder / file for file, _, report in entries if report in (None, "ok.")]
        self.assertEqual(interop_support.complaints(joined) - interop_support.complaints(kept[-1]), set(),
                         "the readers complain")

        self.assertEqual(data_bytes(joined), b"".join(data_bytes(f) for f in kept))
        return folder, kept

    def test_groups(self):
        for name, entries in GROUPS.items():
            if name == "ima_adpcm":
                continue
            with self.subTest(group=name):
                folder, kept = self.join_group(name, entries)
                joined = folder / "joined.wav"
                # Data of an odd size is followed by its pad byte, and nothing else.
                offset, declared, _ = wave_layout(joined)
                self.assertEqual(joined.stat().st_size, offset + declared + declared % 2)
                if name == "pcm8_mono":
                    self.assertEqual(declared % 2, 1, "the 8-bit mono group should make odd-sized data")
                self.assertEqual(decoded(joined), b"".join(decoded(f) for f in kept), "ffmpeg decodes other samples")
                self.assertEqual(decoded_by_libsndfile(joined), data_bytes(joined), "libsndfile decodes other samples")

    def test_markers(self):
        # With --markers, libsndfile lists a cue point and a label at the first frame of every wave
        # that joined, and the readers take the samples as without them.
        entries = [(file, command, report) for file, command, report in GROUPS["pcm16_stereo"]
                   if file in ("sox16.wav", "ffmpeg_list.wav", "sox8_mono.wav", "sox16_again.wav")]
        folder, kept = self.join_group("pcm16_stereo", entries, ["--markers"])
        joined = folder / "joined.wav"
        frames = [len(data_bytes(f)) // 4 for f in kept]
        starts = [sum(frames[:i]) for i in range(len(frames))]
        info = subprocess.run(["sndfile-info", str(joined)], check=True, capture_output=True, text=True).stdout
        cues = re.findall(r"Cue ID :\s*(\d+)\s+Pos :\s*(\d+)", info)
        self.assertEqual(cues, [(str(i + 1), str(start)) for i, start in enumerate(starts)], info)
        labels = re.findall(r"labl : (\d+) : (.*)", info)
        self.assertEqual(labels, [(str(i + 1), f.name) for i, f in enumerate(kept)], info)
        self.assertEqual(decoded(joined), b"".join(decoded(f) for f in kept))
        sox = subprocess.run(["sox", "--i", "-s", str(joined)], check=True, capture_output=True, text=True)
        self.assertEqual(sox.stdout.strip(), str(sum(frames)))
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0",
                                str(joined)], check=True, capture_output=True, text=True)
        self.assertEqual(probe.stdout.strip(), str(sum(frames)))

    def test_markers_without_samples(self):
        # An output without samples ends with its data chunk: ffmpeg reads a data chunk of size 0 to
        # the end of the file, and would decode any marker chunk after it as samples.
        folder = Path(tempfile.mkdtemp(prefix="tandrel-interop-empty-"))
        self.addCleanup(shutil.rmtree, folder)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "empty.wav", "trim", "0", "0"], cwd=folder,
                       check=True, capture_output=True)
        run = subprocess.run([TANDREL, "-m", "-o", "joined.wav", "empty.wav", "empty.wav"], cwd=folder,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        joined = folder / "joined.wav"
        offset, declared, _ = wave_layout(joined)
        self.assertEqual((declared, joined.stat().st_size), (0, offset))
        # ffprobe finds the samples there are, as in the input: none.
        def duration(path):
            return subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0",
                                   str(path)], check=True, capture_output=True, text=True).stdout.strip()
        self.assertIn(duration(folder / "empty.wav"), ("0", "N/A"))
        self.assertEqual(duration(joined), duration(folder / "empty.wav"))

    def test_ima_adpcm(self):
        # Blocks of IMA ADPCM decode on their own; the data bytes are compared above. The joined
        # file must still decode, to as many frames as its inputs.
        folder, kept = self.join_group("ima_adpcm", GROUPS["ima_adpcm"])
        self.assertEqual(len(decoded(folder / "joined.wav")), sum(len(decoded(f)) for f in kept))


def main():
    global TANDREL
    TANDREL = interop_support.tandrel_from_argv()
    return interop_support.run("the interop tests", ("sox", "ffmpeg", "ffprobe", "sndfile-info", "sndfile-convert"))


if __name__ == "__main__":
    sys.exit(main())
