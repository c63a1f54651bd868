"""What the interop scripts share: the tandrel they test, and how they run or skip.

Each script is run as `python3 SCRIPT PATH_TO_TANDREL`. Without a tool it needs, it is skipped (exit
77, which CTest reports as skipped), unless CI is set: then it fails, since CI installs every tool.
"""
import os
import shutil
import subprocess
import sys
import unittest

TOOLS_HINT = "apt-get install sox ffmpeg sndfile-programs"


def tandrel_from_argv():
    """The tandrel to test: the first argument, taken off the command line before unittest reads it."""
    return os.path.abspath(sys.argv.pop(1))


def run(what, tools, unfit=None):
    """Runs the calling script's test cases and returns its exit status.

    `tools` must all be installed; `unfit`, called only when they are, may name another reason the
    tests cannot run (or return None).
    """
    missing = [tool for tool in tools if shutil.which(tool) is None]
    reason = f"{', '.join(missing)} not installed ({TOOLS_HINT})" if missing else (unfit() if unfit else None)
    if reason:
        if os.environ.get("CI"):
            print(f"FAIL: {reason}, and CI needs {what} to run")
            return 1
        print(f"SKIP: {reason}")
        return 77
    result = unittest.main(module="__main__", exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


# libsndfile notes this for every WAVE_FORMAT_EXTENSIBLE file without a fact chunk, ffmpeg's own
# included; a joined wave has none.
SNDFILE_FACT_NOTE = "**** All non-PCM format files should have a 'fact' chunk."
# libsndfile notes this for every data chunk of an odd size, padded or not, sox's and its own
# (sndfile-convert's) included; the tests check the pad byte themselves.
SNDFILE_ODD_NOTE = "*** 'data' chunk should be an even number of bytes in length."


def complaints(path):
    """What sox --i, ffprobe and sndfile-info find wrong with a file: their warnings and errors, and
    the lines of sndfile-info's chunk log that start with '*' (but the notes above)."""
    found = set()
    for command in (["sox", "--i"], ["ffprobe", "-v", "error"]):
        run = subprocess.run(command + [str(path)], capture_output=True, text=True)
        found |= {f"{command[0]}: {line}" for line in run.stderr.splitlines()}
        if run.returncode != 0:
            found.add(f"{command[0]}: status {run.returncode}")
    info = subprocess.run(["sndfile-info", str(path)], capture_output=True, text=True)
    found |= {f"sndfile-info: {line}" for line in info.stdout.splitlines()
              if line.startswith("*") and line not in (SNDFILE_FACT_NOTE, SNDFILE_ODD_NOTE)}
    found |= {f"sndfile-info: {line}" for line in info.stderr.splitlines()}
    if info.returncode != 0:
        found.add(f"sndfile-info: status {info.returncode}")
    return found
