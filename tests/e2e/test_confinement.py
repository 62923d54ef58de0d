#!/usr/bin/env python3
"""End-to-end tests of the door's confinement: a call confined from start to
goodbye on a pipe, a telnet line and a pty, as /proc and the log tell."""
import os
import pty
import select
import subprocess
import unittest

from emulation import EMULATOR
from test_door import (BINARY, CONFINED, TIMEOUT, Conversation, DoorFolder, connect,
                       environment, fd_reader, free_port)


def confinement_of(pid):
    """NoNewPrivs and Seccomp of a running process, as /proc tells them."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
    return fields["NoNewPrivs"].strip(), fields["Seccomp"].strip()


class Confinement(unittest.TestCase):
    """A call confined from start to goodbye on each kind of line, the log
    saying so; --no-confine runs as before."""

    def call(self, kind, arguments=()):
        """A name search to the goodbye over `kind` of line; the door's
        confinement mid-call and its log."""
        folder = DoorFolder("COM1")
        log = os.path.join(folder.path, "door.log")
        command = [BINARY, "--log", log, *arguments]
        master = slave = sock = process = None
        try:
            if kind == "pipe":
                process = subprocess.Popen(command, cwd=folder.path, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, env=environment())
                talk = Conversation(fd_reader(process.stdout.fileno()),
                                    lambda data: (process.stdin.write(data),
                                                  process.stdin.flush()))
            elif kind == "telnet":
                port = free_port()
                process = subprocess.Popen(
                    command, cwd=folder.path, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    env=environment(PATHMERE_COM1=f"tcp-listen:127.0.0.1:{port}"))
                sock = connect(port)
                talk = Conversation(lambda timeout: (select.select([sock], [], [], timeout)[0]
                                                     and sock.recv(4096)) or b"", sock.sendall)
            else:
                master, slave = pty.openpty()
                process = subprocess.Popen(command, cwd=folder.path, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL,
                                           env=environment(PATHMERE_COM1=os.ttyname(slave)))
                talk = Conversation(fd_reader(master), lambda data: os.write(master, data))
            talk.expect(b"to Quit:")
            confinement = confinement_of(process.pid)
            talk.send(b"n")
            talk.expect(b"> ")
            talk.send(b"smi\r")
            talk.expect(b"[Q] to Quit. ")
            talk.send(b"q")
            talk.expect(b"Thanks Ilse for using Pathmere.")
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
            self.assertIn(b"SMITH RELAY", talk.received)
            with open(log) as f:
                lines = f.read().splitlines()
            return confinement, lines
        finally:
            if process and process.poll() is None:
                process.kill()
            if process and process.stdin:
                process.stdin.close()
            if process and process.stdout:
                process.stdout.close()
            for descriptor in (master, slave):
                if descriptor is not None:
                    os.close(descriptor)
            if sock:
                sock.close()
            folder.remove()

    def test_every_kind_of_line_is_served_confined(self):
        for kind in ("pipe", "telnet", "pty"):
            with self.subTest(line=kind):
                confinement, lines = self.call(kind)
                # No new privileges; a filter, but under qemu-user, which keeps it from its guest.
                self.assertEqual(confinement, ("1", "0" if EMULATOR else "2"))
                calls = [line for line in lines if " call from " in line]
                self.assertEqual(len(calls), 1, lines)
                self.assertRegex(calls[0], CONFINED + "$")
                self.assertRegex(lines[-1], r" ended: quit$")

    def test_no_confine_runs_as_the_door_always_did(self):
        confinement, lines = self.call("pipe", ["--no-confine"])
        self.assertEqual(confinement[1], "0")
        self.assertRegex(lines[0], r" on standard I/O; not confined \(--no-confine\)$")


if __name__ == "__main__":
    unittest.main()
