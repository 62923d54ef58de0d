#!/usr/bin/env python3
"""How many system calls carry the door's screens to the caller: the first
screen over `tcp-listen` (each send is a segment of its own, as Nagle is
off), and one page of a listing over pipes, counted with strace.

usage: bench/write_counts.py BINARY [BINARY...]"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from line_speed import Folder, Piped  # noqa: E402

SENDS = re.compile(r"^\d+\s+(?:write|sendto|sendmsg|writev)\((\d+),")
# With strace -y each descriptor shows what it is: 4<pipe:[123456]>.
PIPE_WRITES = re.compile(r"^\d+\s+(?:write|writev)\(\d+<pipe:\[(\d+)\]>,")


def sends_to(log, descriptor, start=0):
    with open(log) as f:
        lines = f.readlines()[start:]
    return sum(1 for line in lines if (m := SENDS.match(line)) and int(m.group(1)) == descriptor)


def writes_to_pipe(log, inode, start=0):
    """Writes into the pipe `inode`, by whichever descriptor: the door writes
    to a description of its own of standard output, not to descriptor 1."""
    with open(log) as f:
        lines = f.readlines()[start:]
    return sum(1 for line in lines if (m := PIPE_WRITES.match(line)) and int(m.group(1)) == inode)


def lines_in(log):
    with open(log) as f:
        return len(f.readlines())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def first_screen_over_tcp(binary):
    folder = Folder(400)
    log = os.path.join(folder.path, "strace.txt")
    port = free_port()
    env = dict(os.environ, PATHMERE_COM1=f"tcp-listen:127.0.0.1:{port}")
    process = subprocess.Popen(["strace", "-f", "-qq", "-o", log, "-e",
                                "trace=write,sendto,sendmsg,writev,accept,accept4", binary],
                               cwd=folder.path, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                caller = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        received = b""
        caller.settimeout(10)
        while b"to Quit:" not in received:
            received += caller.recv(65536)
        time.sleep(0.3)
        with open(log) as f:
            text = f.read()
        accepted = re.search(r"accept4?\(.*\) = (\d+)", text)
        count = sends_to(log, int(accepted.group(1))) if accepted else None
        caller.close()
        return count, len(received)
    finally:
        process.kill()
        process.wait()
        folder.remove()


def page_over_pipes(binary):
    folder = Folder(400)
    log = os.path.join(folder.path, "strace.txt")
    try:
        door = Piped(["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=write,writev", binary],
                     cwd=folder.path)
        inode = os.fstat(door.out).st_ino
        door.until(b"to Quit:")
        door.send(b"l")
        door.until(b"> ")
        door.send(b"tilbury\r")
        door.until(b"More (Y/n)? ")
        time.sleep(0.3)
        mark = lines_in(log)
        door.send(b"y")
        door.until(b"More (Y/n)? ")
        time.sleep(0.3)
        count = writes_to_pipe(log, inode, mark)
        door.process.kill()
        door.close()
        return count
    finally:
        folder.remove()


def main():
    if shutil.which("strace") is None:
        print("strace is not installed")
        return 1
    for binary in map(os.path.abspath, sys.argv[1:]):
        sends, size = first_screen_over_tcp(binary)
        page = page_over_pipes(binary)
        print(f"{binary}: first screen over tcp-listen ({size} bytes) in {sends} send(s); "
              f"one page over pipes in {page} write(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
