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

PLAYLISTS = {
    "crlf.txt": b"\x00Title\r\nintro.wav\r\nsong.wav\r\n\r\noutro.wav",
    "lone_cr.txt": b"\x03t\na\rb.wav\n\n  \nc.wav\r",
    "eof_mark.txt": b"\x07t\na.wav\n\x1ab.wav\n",
    "long_line.txt": b"\x0ft\n" + b"x" * 600 + b"\r\n" + b"y" * 511 + b"\n",
}

if __name__ == "__main__":
    for name, data in WAVES.items():
        (HERE / "corpus" / "wave" / name).write_bytes(data)
    for name, data in PLAYLISTS.items():
        (HERE / "corpus" / "playlist" / name).write_bytes(data)
