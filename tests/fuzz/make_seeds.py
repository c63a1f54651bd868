#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: small waves of the shapes real tools write, and playlists."""
import struct
from pathlib import Path

HERE = Path(__file__).parent


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    return cid + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def riff(*chunks):
    rest = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(rest)) + rest


def outer(cid, size, *chunks):
    return cid + struct.pack("<I", size) + b"WAVE" + b"".join(chunks)


def ds64(riff_size, data_size, sample_count, table=()):
    body = struct.pack("<QQQI", riff_size, data_size, sample_count, len(table))
    body += b"".join(cid + struct.pack("<Q", size) for cid, size in table)
    return chunk(b"ds64", body)


def fmt(tag, channels, rate, bits, align, extra=None):
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extra is not None:
        body += struct.pack("<H", len(extra)) + extra
    return chunk(b"fmt ", body)


SAMPLES = bytes(range(32))
WAVES = {
    "pcm16_stereo.wav": riff(fmt(1, 2, 44100, 16, 4), chunk(b"data", SAMPLES)),
    "pcm8_mono_odd.wav": riff(fmt(1, 1, 8000, 8, 1), chunk(b"data", SAMPLES[:7])),
    "list_before_data.wav": riff(fmt(1, 2, 44100, 16, 4),
                                 chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 13) + b"Lavf60.3.100\0"),
                                 chunk(b"data", SAMPLES)),
    "junk_first.wav": riff(chunk(b"JUNK", bytes(28)), fmt(1, 2, 48000, 16, 4), chunk(b"data", SAMPLES)),
    "pcm_fmt18.wav": riff(fmt(1, 2, 44100, 16, 4, b""), chunk(b"data", SAMPLES)),
    "float_fmt16.wav": riff(fmt(3, 1, 48000, 32, 4), chunk(b"data", SAMPLES)),
    "adpcm_fact.wav": riff(fmt(0x11, 1, 22050, 4, 512, struct.pack("<H", 1017)),
                           chunk(b"fact", struct.pack("<I", 2034)), chunk(b"data", SAMPLES)),
    "extensible.wav": riff(fmt(0xFFFE, 6, 48000, 24, 18, bytes(22)), chunk(b"data", SAMPLES[:18])),
    "streamed_ffmpeg.wav": riff(fmt(1, 2, 44100, 16, 4), chunk(b"data", SAMPLES[:30], 0xFFFFFFFF)),
    "streamed_sox.wav": riff(fmt(1, 2, 44100, 16, 4), chunk(b"data", SAMPLES[:30], 0x7FFFF000)),
    "streamed_size_zero.wav": riff(fmt(1, 2, 44100, 16, 4), chunk(b"data", b"", 0)) + SAMPLES[1:31],
    "empty_data_then_list.wav": riff(fmt(1, 2, 44100, 16, 4), chunk(b"data", b""), chunk(b"LIST", b"INFOabcd")),
    "rf64.wav": outer(b"RF64", 0xFFFFFFFF, ds64(100, 32, 8), fmt(1, 2, 44100, 16, 4),
                      chunk(b"data", SAMPLES, 0xFFFFFFFF)),
    "bw64_table.wav": outer(b"BW64", 0xFFFFFFFF, ds64(120, 32, 8, [(b"LIST", 6)]), fmt(1, 2, 44100, 16, 4),
                            chunk(b"LIST", b"INFOab", 0xFFFFFFFF), chunk(b"data", SAMPLES, 0xFFFFFFFF)),
    "extensible_stereo_pcm.wav": riff(fmt(0xFFFE, 2, 48000, 24, 6,
                                          struct.pack("<HI", 24, 3) + bytes.fromhex("0100000000001000800000aa00389b71")),
                                      chunk(b"data", SAMPLES[:30])),
    "large_list.wav": riff(fmt(1, 1, 8000, 8, 1), chunk(b"LIST", bytes(33000)), chunk(b"data", SAMPLES[:9])),
    "no_data.wav": riff(fmt(1, 2, 44100, 16, 4)),
    "truncated_fmt.wav": riff(fmt(1, 2, 44100, 16, 4))[:30],
}

def cue(*points):
    """A cue chunk: (id, position, chunk id, chunk start, block start, sample offset) for each point."""
    return chunk(b"cue ", struct.pack("<I", len(points)) +
                 b"".join(struct.pack("<II4sIII", *point) for point in points))


def text(cid, cue_id, body):
    return chunk(cid, struct.pack("<I", cue_id) + body)


def ltxt(cue_id, length, purpose, body):
    return chunk(b"ltxt", struct.pack("<II4sHHHH", cue_id, length, purpose, 1, 9, 1, 437) + body)


def bext_body(time_reference, history=b""):
    body = bytearray(602)
    body[0:15] = b"scene 12 take 3"
    body[338:346] = struct.pack("<Q", time_reference)
    body[346:348] = struct.pack("<H", 2)
    return bytes(body) + history


def bext(time_reference, history=b""):
    return chunk(b"bext", bext_body(time_reference, history))


PCM_MONO = fmt(1, 1, 8000, 16, 2)
# The metadata fuzzer's inputs: a first byte of 0 and a whole file, or another first byte and the
# chunks that follow the data chunk of a small PCM wave.
METADATA = {
    "take_before_data.bin": b"\0" + riff(PCM_MONO, bext(172800000, b"A=PCM,F=8000\r\n"),
                                          chunk(b"iXML", b"<BWFXML><PROJECT>x</PROJECT></BWFXML>"),
                                          chunk(b"LIST", b"INFO" + chunk(b"INAM", b"Interview\0")),
                                          chunk(b"data", SAMPLES)),
    "cue_and_texts.bin": b"\1" + cue((1, 4, b"data", 0, 0, 4), (2, 0, b"data", 0, 0, 9), (3, 7, b"slnt", 0, 512, 1)) +
                         chunk(b"LIST", b"adtl" + text(b"labl", 1, b"four\0") + text(b"note", 1, b"noisy\0") +
                               ltxt(2, 20, b"rgn ", b"breath\0") + text(b"labl", 3, b"odd\0")),
    "texts_before_cue.bin": b"\1" + chunk(b"LIST", b"adtl" + text(b"labl", 5, b"first\0") +
                                          text(b"labl", 5, b"second\0")) + cue((5, 1, b"data", 0, 0, 1)),
    "same_id_twice.bin": b"\1" + cue((9, 1, b"data", 0, 0, 1), (9, 0, b"data", 0, 0, 0)) +
                         chunk(b"LIST", b"adtl" + text(b"labl", 9, b"nine\0")),
    "count_beyond_chunk.bin": b"\1" + chunk(b"cue ", struct.pack("<I", 200) +
                                            struct.pack("<II4sIII", 1, 1, b"data", 0, 0, 1)),
    "text_past_list.bin": b"\1" + cue((1, 1, b"data", 0, 0, 1)) +
                          chunk(b"LIST", b"adtl" + text(b"labl", 1, b"kept\0") + b"labl" + struct.pack("<I", 99)),
    "rf64_bext_after_data.bin": b"\0" + outer(b"RF64", 0xFFFFFFFF, ds64(0, 32, 8, [(b"bext", 602)]),
                                              fmt(1, 2, 44100, 16, 4), chunk(b"data", SAMPLES, 0xFFFFFFFF),
                                              chunk(b"bext", bext_body(5000), 0xFFFFFFFF)),
    "no_samples_with_cue.bin": b"\0" + riff(PCM_MONO, chunk(b"data", b""), cue((1, 0, b"data", 0, 0, 0)),
                                            chunk(b"LIST", b"adtl" + text(b"labl", 1, b"start\0"))),
}

PLAYLISTS = {
    "crlf.txt": b"\x00Title\r\nintro.wav\r\nsong.wav\r\n\r\noutro.wav",
    "lone_cr.txt": b"\x03t\na\rb.wav\n\n  \nc.wav\r",
    "eof_mark.txt": b"\x07t\na.wav\n\x1ab.wav\n",
    "long_line.txt": b"\x0ft\n" + b"x" * 600 + b"\r\n" + b"y" * 511 + b"\n",
}

if __name__ == "__main__":
    for name, data in WAVES.items():
        (HERE / "corpus" / "wave" / name).write_bytes(data)
    for name, data in METADATA.items():
        (HERE / "corpus" / "metadata" / name).write_bytes(data)
    for name, data in PLAYLISTS.items():
        (HERE / "corpus" / "playlist" / name).write_bytes(data)
