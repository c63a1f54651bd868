#!/usr/bin/env python3
"""Writes the example waves: three short 16-bit stereo PCM tones at 22,050 Hz."""
import math
import struct
import sys
from pathlib import Path

RATE = 22050


def tone(path, notes, seconds):
    frames = bytearray()
    count = int(RATE * seconds)
    for i in range(count):
        t = i / RATE
        fade = min(1.0, i / 400, (count - i) / 400)
        value = sum(math.sin(2 * math.pi * f * t) for f in notes) / len(notes)
        sample = int(12000 * fade * value)
        frames += struct.pack("<hh", sample, sample)
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
    header += b"data" + struct.pack("<I", len(frames))
    Path(path).write_bytes(header + frames)


if __name__ == "__main__":
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    tone(folder / "intro.wav", [440.0, 554.37], 0.5)
    tone(folder / "song.wav", [329.63, 392.0, 493.88], 1.0)
    tone(folder / "outro.wav", [261.63, 329.63], 0.5)
