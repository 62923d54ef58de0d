#!/usr/bin/env python3
"""On which BIOS tick the door's watchdogs act: the inactivity warning, the
inactivity hang-up, the time limit and the status line's minute, each as its
place in the kit's second (the day's tick count modulo 18; 0 is the second's
first tick), at clock rate 1; and the ticks from the warning to the hang-up
at faster clock rates. One build beside another, every door of a batch run
side by side (they are idle).

usage: bench/watchdog_ticks.py BINARY [BINARY...] [--runs N] [--rates 1,10,60]

At rate 1 the door's tick is the local time of day x 1,573,040 / 86,400, as
the door reckons it; the caller's line is a socket (fd:N), the sysop's console
a pty, so the status line's minute shows as the console's first redraw after
the first screen."""
import argparse
import fcntl
import os
import pty
import select
import socket
import statistics
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from line_speed import Folder  # noqa: E402

TICKS_PER_SECOND = 1573040 / 86400
EVENTS = {
    "warning": b"**** Warning - inactivity",
    "hang-up": b"**** User inactivity time out",
    "time limit": b"TIME LIMIT EXCEEDED",
}


def local_ticks(at):
    """The door's BIOS tick (with its fraction) at wall time `at`, at clock rate 1."""
    local = time.localtime(at)
    seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + (at % 1)
    return seconds * TICKS_PER_SECOND


class Door:
    """One idle door: its caller on a socket, its console on a pty."""

    def __init__(self, binary, minutes, rate):
        self.folder = Folder(400, minutes)
        self.caller, door_end = socket.socketpair()
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        handle = door_end.fileno()  # the same number in the door's process
        env = dict(os.environ, PATHMERE_COM1=f"fd:{handle}", PATHMERE_CLOCK_RATE=str(rate),
                   TERM="xterm")
        self.process = subprocess.Popen(
            [binary], cwd=self.folder.path, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
            env=env, pass_fds=(handle,), start_new_session=True)
        door_end.close()
        os.close(slave)
        self.received = bytearray()
        self.times = {}
        self.first_screen = None
        self.done = False

    def fileno_list(self):
        return [] if self.done else [self.caller.fileno(), self.master]

    def take(self, fd, now):
        if fd == self.master:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                chunk = b""
            # The console's first redraw a few seconds after the first screen.
            if chunk and self.first_screen is not None and now - self.first_screen > 2 \
                    and "status minute" not in self.times:
                self.times["status minute"] = now
            return
        chunk = self.caller.recv(1 << 16)
        if not chunk:
            self.done = True
            return
        self.received += chunk
        if self.first_screen is None and b"to Quit:" in self.received:
            self.first_screen = now
        for name, text in EVENTS.items():
            if name not in self.times and text in self.received:
                self.times[name] = now

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.caller.close()
        os.close(self.master)
        self.folder.remove()


def run_batch(doors, timeout):
    deadline = time.monotonic() + timeout
    while any(not d.done for d in doors) and time.monotonic() < deadline:
        fds = {fd: d for d in doors for fd in d.fileno_list()}
        ready, _, _ = select.select(list(fds), [], [], 1.0)
        wall = time.time()
        for fd in ready:
            fds[fd].take(fd, wall)
    for d in doors:
        d.close()


def fmt(values):
    return (f"median {statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f}, "
            f"{len(values)} runs)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--rates", default="1,10,60")
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in args.binaries]
    rates = [float(r) for r in args.rates.split(",")]
    for rate in rates:
        # Idle with time to spare: warning, hang-up, the status line's minute;
        # with one minute allowed: the time limit (at rate 1 only).
        batch = [(b, 600, rate) for b in binaries for _ in range(args.runs)]
        if rate == 1:
            batch += [(b, 1, rate) for b in binaries for _ in range(args.runs)]
        doors = [Door(*setup) for setup in batch]
        run_batch(doors, 130 / rate + 30)
        print(f"clock x{rate:g}:")
        for binary in binaries:
            mine = [d for d, setup in zip(doors, batch) if setup[0] == binary]
            parts = []
            if rate == 1:
                for name in ("warning", "hang-up", "time limit", "status minute"):
                    places = [local_ticks(d.times[name]) % 18 for d in mine if name in d.times]
                    if places:
                        parts.append(f"{name} at place {fmt(places)}")
            spans = [(d.times["hang-up"] - d.times["warning"]) * rate * TICKS_PER_SECOND
                     for d in mine if "warning" in d.times and "hang-up" in d.times]
            if spans:
                parts.append(f"warning to hang-up {fmt(spans)} ticks")
            print(f"  {binary}:\n    " + "\n    ".join(parts), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
