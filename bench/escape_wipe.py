#!/usr/bin/env python3
"""How long a lone Escape takes to wipe the line at the NAME prompt: "abc"
typed and echoed, a pause, then Escape alone, timed until the three
backspaces come back; over pipes, a pty (the caller on standard input and
output, as under a board) and telnet (tcp-listen). One build beside another.

usage: bench/escape_wipe.py BINARY [BINARY...] [--tries N] [--pauses 0,10,100,1000]
                           [--within MS]
A try that sees no wipe within 2 s counts as missed; the key decoder holds a
lone Escape 50 ms to tell it from the start of a cursor key's sequence."""
import argparse
import os
import pty
import select
import statistics
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from door_bench import listening_door  # noqa: E402
from line_speed import Folder  # noqa: E402

GIVE_UP = 2.0  # seconds


class Transport:
    def __init__(self, kind, binary, folder):
        self.kind = kind
        if kind == "pipes":
            self.process = subprocess.Popen([binary], cwd=folder, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.read_fd = self.process.stdout.fileno()
            self.write_fd = self.process.stdin.fileno()
        elif kind == "pty":
            master, slave = pty.openpty()
            tty.setraw(master)
            self.process = subprocess.Popen([binary], cwd=folder, stdin=slave, stdout=slave,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(slave)
            self.read_fd = self.write_fd = master
        else:
            self.process, self.sock = listening_door(binary, folder)
            self.read_fd = self.write_fd = self.sock.fileno()
        self.received = bytearray()

    def send(self, data):
        os.write(self.write_fd, data)

    def until(self, text, timeout, start=0):
        """Seconds until `text` is in what came after `start`; None when it did not come."""
        began = time.monotonic()
        while text not in self.received[start:]:
            left = began + timeout - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.read_fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.read_fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    return None
                self.received += chunk
        return time.monotonic() - began

    def close(self):
        self.process.kill()
        self.process.wait()
        if self.kind == "telnet":
            self.sock.close()
        elif self.kind == "pty":
            os.close(self.read_fd)
        else:
            self.process.stdin.close()
            self.process.stdout.close()


def tries(binary, kind, pauses, count):
    """Milliseconds from each Escape to its wipe (None: missed), by pause."""
    folder = Folder(400)
    line = Transport(kind, binary, folder.path)
    results = {pause: [] for pause in pauses}
    try:
        if line.until(b"to Quit:", 10) is None:
            raise RuntimeError(f"{kind}: no menu")
        line.send(b"n")
        if line.until(b"> ", 10) is None:
            raise RuntimeError(f"{kind}: no prompt")
        for _ in range(count):
            for pause in pauses:
                mark = len(line.received)
                line.send(b"abc")
                if line.until(b"ABC", 5, mark) is None:
                    raise RuntimeError(f"{kind}: no echo")
                time.sleep(pause / 1000)
                mark = len(line.received)
                sent = time.monotonic()
                line.send(b"\x1b")
                took = line.until(b"\x08\x08\x08", GIVE_UP, mark)
                results[pause].append(None if took is None else (time.monotonic() - sent) * 1000)
                if took is None:
                    # The next key sets a held Escape free: the line is wiped before typing on.
                    mark = len(line.received)
                    line.send(b"\x08")
                    line.until(b"\x08\x08\x08", 1, mark)
    finally:
        line.close()
        folder.remove()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--tries", type=int, default=5)
    parser.add_argument("--pauses", default="0,10,100,1000")
    parser.add_argument("--within", type=float, default=70.0)
    args = parser.parse_args()
    pauses = [int(p) for p in args.pauses.split(",")]
    for kind in ("pipes", "pty", "telnet"):
        print(f"lone Escape over {kind} ({args.tries} tries per pause):")
        for binary in map(os.path.abspath, args.binaries):
            results = tries(binary, kind, pauses, args.tries)
            parts = []
            for pause in pauses:
                done = [ms for ms in results[pause] if ms is not None]
                inside = sum(1 for ms in done if ms <= args.within)
                figure = (f"median {statistics.median(done):.1f} ms, worst {max(done):.1f} ms"
                          if done else "none")
                parts.append(f"pause {pause} ms: {inside}/{len(results[pause])} within "
                             f"{args.within:g} ms, {len(results[pause]) - len(done)} missed "
                             f"(none in {GIVE_UP:g} s); {figure}")
            print(f"  {binary}:\n    " + "\n    ".join(parts), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
