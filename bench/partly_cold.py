#!/usr/bin/env python3
"""Puts a share of a playlist's files out of the page cache, chosen at random.

    python3 bench/partly_cold.py PLAYLIST FRACTION [SEED]

PLAYLIST is one bench.py writes (a title line, then one path a line). Only the files' pages go
(posix_fadvise(POSIX_FADV_DONTNEED)); their names and inodes stay cached, and nothing needs root.
A FRACTION of 1 puts every file out.
"""
import os
import random
import sys


def main():
    playlist, fraction = sys.argv[1], float(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with open(playlist) as f:
        paths = [line.rstrip("\n") for line in f.readlines()[1:] if line.strip()]
    for path in random.Random(seed).sample(paths, round(len(paths) * fraction)):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


if __name__ == "__main__":
    main()
