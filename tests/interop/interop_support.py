"""What the interop scripts share: the tandrel they test, and how they run or skip.

Each script is run as `python3 SCRIPT PATH_TO_TANDREL`. Without a tool it needs, it is skipped (exit
77, which CTest reports as skipped), unless CI is set: then it fails, since CI installs every tool.
"""
import os
import shutil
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
