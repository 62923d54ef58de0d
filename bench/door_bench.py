#!/usr/bin/env python3
"""Measures the real door: CPU while idle at the field menu, time to the first
byte on the line, key-to-echo latency over a socket, and peak memory.

usage: bench/door_bench.py BUILD_DIR   (needs the compiled sample nodelist tool)
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOOR = os.path.join(BUILD, "pathmere")


def folder(port):
    path = tempfile.mkdtemp(prefix="pathmere-bench-")
    subprocess.run([os.path.join(BUILD, "pathmere-nodelist"), "-q", "-o", os.path.join(path, "QNL_DAT.BBS"),
                    os.path.join(ROOT, "data", "sample", "NODELIST.365")], check=True,
                   stderr=subprocess.DEVNULL)
    lines = ["Bench Board", "Bench", "Sysop", port, "38400", "0", "Bench", "Caller", "Here", "1",
             "10", "60"]
    with open(os.path.join(path, "DORINFO1.DEF"), "w") as f:
        f.write("".join(line + "\r\n" for line in lines))
    return path


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def read_until(fd, text, timeout=10.0):
    received = b""
    deadline = time.monotonic() + timeout
    while text not in received:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise RuntimeError(f"no {text!r}")
        received += os.read(fd, 65536)
    return received


def idle_and_first_byte(idle_seconds):
    path = folder("COM1")
    start = time.monotonic()
    door = subprocess.Popen([DOOR], cwd=path, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = door.stdout.fileno()
    select.select([out], [], [], 10)
    first_byte = time.monotonic() - start
    read_until(out, b"to Quit:")
    before = cpu_seconds(door.pid)
    time.sleep(idle_seconds)
    idle_cpu = (cpu_seconds(door.pid) - before) / idle_seconds
    # One NAME search over the sample, then the peak memory of the whole run.
    door.stdin.write(b"n")
    door.stdin.flush()
    read_until(out, b"> ")
    door.stdin.write(b"har\r")
    door.stdin.flush()
    read_until(out, b"More (Y/n)? ")
    door.stdin.write(b"n")
    door.stdin.flush()
    read_until(out, b"to Quit. ")
    peak = peak_memory_kib(door.pid)
    door.stdin.write(b"q")
    door.stdin.flush()
    door.wait(timeout=10)
    return first_byte, idle_cpu, peak


def listening_door(binary, cwd, options=""):
    """The door started in cwd listening on a free local port (COM1's line, with `options`
    after the address), and a socket connected to it without Nagle's delay."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    env = dict(os.environ, PATHMERE_COM1=f"tcp-listen:127.0.0.1:{port}{options}")
    door = subprocess.Popen([binary], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    deadline = time.monotonic() + 10
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port))
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return door, sock


def echo_latency(keys):
    path = folder("COM1")
    door, sock = listening_door(DOOR, path, ",raw")
    fd = sock.fileno()
    read_until(fd, b"to Quit:")
    sock.sendall(b"n")
    read_until(fd, b"> ")
    samples = []
    for i in range(keys):
        key = b"abcdefghijklmnopqrst"[i % 20:i % 20 + 1]
        if i % 20 == 19:
            key = b"\x1b"  # wipe the line, so that typing can go on
        sent = time.monotonic()
        sock.sendall(key)
        ready, _, _ = select.select([fd], [], [], 5)
        if not ready:
            raise RuntimeError("no echo")
        os.read(fd, 4096)
        # An Escape is held 50 ms by design, to tell it from a cursor key.
        if key != b"\x1b":
            samples.append((time.monotonic() - sent) * 1000)
        time.sleep(0.01)
    door.kill()
    door.wait()
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.95)], samples[-1]


def main():
    idle_seconds = float(os.environ.get("PATHMERE_BENCH_IDLE", "10"))
    first_byte, idle_cpu, peak = idle_and_first_byte(idle_seconds)
    median, p95, worst = echo_latency(200)
    print(f"start to first byte on the line: {first_byte * 1000:.1f} ms")
    print(f"CPU while idle at the field menu for {idle_seconds:.0f} s: {idle_cpu * 100:.2f} % of one core")
    print(f"key to echo over a socket (200 keys, Escapes not counted): median {median:.2f} ms, "
          f"95th {p95:.2f} ms, "
          f"worst {worst:.2f} ms")
    print(f"peak memory (VmHWM) after a search of the sample: {peak} KiB")


if __name__ == "__main__":
    main()
