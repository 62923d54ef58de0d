#!/usr/bin/env python3
"""From a board's SIGHUP to the door's exit, with the caller reading and
with the caller's pipe full, one build beside another.

usage: bench/hangup_time.py BINARY [BINARY...] [--runs N]
Every figure is the median of N runs (5 by default)."""
import argparse
import fcntl
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from line_speed import Folder, Piped  # noqa: E402


def one_run(binary, folder, full):
    if not full:
        door = Piped([binary], cwd=folder.path)
        door.until(b"to Quit:")
        process = door.process
    else:
        # The caller's side is full: the door's next prompt cannot go out.
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
        process = subprocess.Popen([binary], cwd=folder.path, stdin=subprocess.PIPE,
                                   stdout=write_end, stderr=subprocess.DEVNULL)
        received = b""
        while b"to Quit:" not in received:
            received += os.read(read_end, 65536)
        os.set_blocking(write_end, False)
        try:
            while os.write(write_end, b"x" * 4096):
                pass
        except BlockingIOError:
            pass
        process.stdin.write(b"n")
        process.stdin.flush()
        time.sleep(0.3)
    start = time.monotonic()
    process.send_signal(signal.SIGHUP)
    process.wait(timeout=30)
    seconds = time.monotonic() - start
    if full:
        process.stdin.close()
        os.close(read_end)
        os.close(write_end)
    else:
        door.close()
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    folder = Folder(40000)
    try:
        for binary in map(os.path.abspath, args.binaries):
            reading = statistics.median(one_run(binary, folder, False) for _ in range(args.runs))
            full = statistics.median(one_run(binary, folder, True) for _ in range(args.runs))
            print(f"{binary}: SIGHUP to exit {reading:.3f} s with the caller reading, "
                  f"{full:.3f} s with the caller's pipe full", flush=True)
    finally:
        folder.remove()


if __name__ == "__main__":
    sys.exit(main())
