#!/usr/bin/env python3
"""End-to-end tests: the real door binary over pipes, a pty, a telnet socket,
a pty as a serial device, and the sysop's console under tmux."""
import fcntl
import os
import pty
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zlib

from emulation import EMULATOR, program, seconds
from nodelist_entry import entry

BINARY = program(os.environ.get("PATHMERE_BINARY", "build/pathmere"))
COMPILER = program(os.environ.get("PATHMERE_COMPILER", "build/pathmere-nodelist"))
SAMPLE = os.environ.get("PATHMERE_SAMPLE", os.path.join(os.path.dirname(__file__), "..", "..",
                                                        "data", "sample", "NODELIST.365"))
TIMEOUT = seconds(20.0)
# How the log's call line ends for a confined door; a kernel without
# Landlock still has seccomp. qemu-user keeps both from its guest (the
# guest's system calls are the emulator's own): there the door says so.
CONFINED = (r"; not confined: no Landlock, no seccomp filter" if EMULATOR else
            r"; confined: (landlock \d+, )?seccomp")
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


NODELIST = (entry(1, 240, 507, b"Smith Relay", b"Tilbury ON", b"1-519-555-0142", 9600) +
            entry(2, 280, 0, b"Harbour Host", b"Smithfield", b"-Unpublished-", 2400) +
            entry(1, 240, 12, b"Caf\xff Blacksmith", b"Quay Street", b"1-519-555-0199", 2400))


def door_info(port, graphics="0", minutes="60"):
    lines = ["Quayside Relay", "Wren", "Castell", port, "38400 BAUD,N,8,1", "0", "Ilse",
             "Marlow", "Tilbury, ON", graphics, "50", minutes]
    return "".join(line + "\r\n" for line in lines).encode()


class DoorFolder:
    def __init__(self, port, graphics="0", nodelist=NODELIST, name="DORINFO1.DEF"):
        self.path = tempfile.mkdtemp(prefix="pathmere-e2e-")
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(door_info(port, graphics))
        with open(os.path.join(self.path, "QNL_DAT.BBS"), "wb") as f:
            f.write(nodelist)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def environment(**settings):
    env = dict(os.environ)
    env.update(settings)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    return env


class Conversation:
    """Reads what the door sends and answers when a text has arrived."""

    def __init__(self, read, write):
        self.read = read
        self.write = write
        self.received = b""

    def expect(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while text not in self.received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"never received {text!r}; got {self.received[-300:]!r}")
            chunk = self.read(left)
            if chunk is None:
                raise AssertionError(f"line closed before {text!r}; got {self.received[-300:]!r}")
            self.received += chunk

    def drain(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            chunk = self.read(deadline - time.monotonic())
            if chunk is None:
                return
            self.received += chunk

    def send(self, data):
        self.write(data)


def fd_reader(fd):
    def read(timeout):
        ready, _, _ = select.select([fd], [], [], max(0.0, timeout))
        if not ready:
            return b""
        try:
            data = os.read(fd, 4096)
        except OSError:
            return None
        return data or None
    return read


def piped_door(cwd, arguments=(), stderr=None, **settings):
    """The door on two pipes, started in cwd, and a conversation with it."""
    process = subprocess.Popen([BINARY, *arguments], cwd=cwd, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=stderr,
                               env=environment(**settings))
    talk = Conversation(fd_reader(process.stdout.fileno()),
                        lambda data: (process.stdin.write(data), process.stdin.flush()))
    return process, talk


def name_search(talk, value=b"smi"):
    talk.expect(b"File contains 3 entries.")
    talk.expect(b"to Quit:")
    talk.send(b"n")
    talk.expect(b"> ")
    talk.send(value + b"\r")
    talk.expect(b"[Q] to Quit. ")
    talk.send(b"q")


def result_line(address, name, location, phone, baud):
    return (b" " + address.ljust(13) + name.ljust(20) + location.ljust(17) + b"  " +
            phone.ljust(20) + baud.ljust(6) + b"\n\r")


PLAIN_LINE = result_line(b"1:240/507", b"SMITH RELAY", b"TILBURY ON", b"1-519-555-0142", b"9600")


class StdioLine(unittest.TestCase):
    def check_call(self, talk, process):
        name_search(talk)
        talk.expect(b"Returning to Quayside Relay...\n\r\n\r")
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        received = talk.received
        self.assertIn(b"Corbelle Pathmere V2.25, [Lintavo V1.1]", received)
        self.assertIn(PLAIN_LINE, received)
        self.assertIn(b"Thanks Ilse for using Pathmere.", received)
        self.assertIn(b"Returning to Quayside Relay...", received)
        # Graphics 0: no escape byte at all, so nothing of a console drawing.
        self.assertNotIn(b"\x1b", received)

    def test_pipes(self):
        folder = DoorFolder("COM1")
        try:
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, env=environment())
            talk = Conversation(fd_reader(process.stdout.fileno()),
                                lambda data: (process.stdin.write(data), process.stdin.flush()))
            self.check_call(talk, process)
            process.stdin.close()
            process.stdout.close()
        finally:
            folder.remove()

    def test_pty_as_standard_io(self):
        folder = DoorFolder("COM1")
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        try:
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=slave, stdout=slave,
                                       stderr=subprocess.DEVNULL, env=environment(),
                                       start_new_session=True)
            talk = Conversation(fd_reader(master), lambda data: os.write(master, data))
            self.check_call(talk, process)
            self.assertEqual(termios.tcgetattr(slave), before, "the terminal is given back")
        finally:
            os.close(master)
            os.close(slave)
            folder.remove()

    def test_a_lone_escape_wipes_the_line_by_itself(self):
        # The key decoder holds an Escape a while to tell it from a cursor
        # key's sequence; it lets it go then, with no other key to push it.
        folder = DoorFolder("COM1")
        try:
            process, talk = piped_door(folder.path)
            talk.expect(b"to Quit:")
            talk.send(b"n")
            talk.expect(b"> ")
            for pause in (0.0, 0.1, 0.3):
                with self.subTest(pause=pause):
                    talk.received = b""
                    talk.send(b"abc")
                    talk.expect(b"ABC")
                    time.sleep(pause)
                    talk.send(b"\x1b")
                    talk.expect(b"\x08\x08\x08", timeout=2.0)
            talk.send(b"\r")
            talk.expect(b"[Q] to Quit. ")
            process.kill()
            process.wait()
            process.stdin.close()
            process.stdout.close()
        finally:
            folder.remove()

    def test_the_boards_terminal_never_turns_non_blocking(self):
        # The board's pty is the door's standard input, output and error, one
        # description the board shares: the door makes its own to wait on. A
        # door of another user than the pty's cannot, and polls it instead.
        cases = [("COM1", False), ("COM0", False)]  # the caller's line, the sysop's console
        if os.geteuid() == 0 and shutil.which("setpriv"):
            cases.append(("COM1", True))
        for port, other_user in cases:
            with self.subTest(port=port, other_user=other_user):
                folder = DoorFolder(port)
                command = [BINARY]
                if other_user:
                    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               BINARY]
                    os.chmod(folder.path, 0o755)
                    for name in os.listdir(folder.path):
                        os.chmod(os.path.join(folder.path, name), 0o644)
                master, slave = pty.openpty()
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                flags = []
                reader = fd_reader(master)

                def read(timeout):
                    flags.append(fcntl.fcntl(slave, fcntl.F_GETFL))
                    return reader(min(timeout, 0.02))
                try:
                    process = subprocess.Popen(command, cwd=folder.path, stdin=slave,
                                               stdout=slave, stderr=slave, start_new_session=True,
                                               env=environment(TERM="xterm"))
                    talk = Conversation(read, lambda data: os.write(master, data))
                    talk.expect(b"Quit:")
                    time.sleep(0.05)  # the door waits for a key
                    read(0)
                    if port == "COM1":
                        name_search(talk)
                    else:
                        talk.send(b"\r")
                        talk.expect(b"Quit.")
                        talk.send(b"q")
                    talk.expect(b"Returning to Quayside Relay")
                    self.assertEqual(process.wait(timeout=TIMEOUT), 0)
                    self.assertEqual([f for f in flags if f & os.O_NONBLOCK], [])
                finally:
                    if process.poll() is None:
                        process.kill()
                    os.close(master)
                    os.close(slave)
                    folder.remove()

    def test_every_ending_signal_gives_the_terminal_back(self):
        # The board's terminal must not stay raw and non-blocking, whatever
        # ends the door: a crash, a kill, a limit of the system's.
        import fcntl
        ending = [signal.SIGSEGV, signal.SIGABRT, signal.SIGQUIT, signal.SIGXCPU,
                  signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                  signal.SIGPROF, signal.SIGSYS, signal.SIGTRAP]
        orderly = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT]
        for sig in ending + orderly + [signal.SIGXFSZ, signal.SIGPIPE]:
            with self.subTest(signal=sig.name):
                folder = DoorFolder("COM1")
                master, slave = pty.openpty()
                modes = termios.tcgetattr(slave)
                flags = fcntl.fcntl(slave, fcntl.F_GETFL)
                try:
                    env = environment(ASAN_OPTIONS="detect_leaks=0:handle_segv=0:handle_abort=0:"
                                                   "allow_user_segv_handler=1:disable_coredump=1")
                    process = subprocess.Popen([BINARY], cwd=folder.path, stdin=slave,
                                               stdout=slave, stderr=subprocess.DEVNULL, env=env,
                                               start_new_session=True,
                                               preexec_fn=lambda: resource.setrlimit(
                                                   resource.RLIMIT_CORE, (0, 0)))
                    talk = Conversation(fd_reader(master), lambda data: os.write(master, data))
                    talk.expect(b"to Quit:")
                    self.assertNotEqual(termios.tcgetattr(slave), modes, "raw while it runs")
                    process.send_signal(sig)
                    if sig in (signal.SIGXFSZ, signal.SIGPIPE):
                        # Ignored: a write then fails and says so; the call goes on.
                        talk.send(b"n")
                        talk.expect(b"> ")
                        process.send_signal(signal.SIGTERM)
                    expected = -sig if sig in ending else 0
                    self.assertEqual(process.wait(timeout=TIMEOUT), expected)
                    self.assertEqual(termios.tcgetattr(slave), modes)
                    self.assertEqual(fcntl.fcntl(slave, fcntl.F_GETFL), flags)
                finally:
                    if process.poll() is None:
                        process.kill()
                    os.close(master)
                    os.close(slave)
                    folder.remove()

    def test_keys_typed_while_the_door_starts_are_kept(self):
        folder = DoorFolder("COM1")
        master, slave = pty.openpty()
        try:
            # The board's pty is still in line mode: the key waits in it. The
            # banner reads it as it goes out, and S stops the banner.
            os.write(master, b"s")
            time.sleep(0.1)
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=slave, stdout=slave,
                                       stderr=subprocess.DEVNULL, env=environment(),
                                       start_new_session=True)
            talk = Conversation(fd_reader(master), lambda data: os.write(master, data))
            talk.expect(b"to Quit:")
            self.assertIn(b"Corbelle Pathmere V2.25", talk.received)
            self.assertNotIn(b"File contains", talk.received)
            process.kill()
            process.wait(timeout=TIMEOUT)
        finally:
            os.close(master)
            os.close(slave)
            folder.remove()

    def test_inherited_socket(self):
        folder = DoorFolder("COM1")
        ours, theirs = socket.socketpair()
        try:
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, pass_fds=[theirs.fileno()],
                                       env=environment(PATHMERE_COM1=f"fd:{theirs.fileno()}"))
            theirs.close()

            def read(timeout):
                ready, _, _ = select.select([ours], [], [], max(0.0, timeout))
                if not ready:
                    return b""
                return ours.recv(4096) or None

            self.check_call(Conversation(read, ours.sendall), process)
        finally:
            ours.close()
            folder.remove()

    def finish(self, process, talk):
        talk.send(b"q")
        talk.drain()
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        process.stdin.close()
        process.stdout.close()

    def test_every_kind_of_enter_at_the_node_prompts(self):
        # PuTTY sends CR LF or CR NUL for Enter; a board's pty passes them on.
        folder = DoorFolder("COM1")
        try:
            process, talk = piped_door(folder.path)
            talk.expect(b"to Quit:")
            talk.send(b"o")
            talk.expect(b"ZONE : ")
            talk.send(b"1\r\n")
            talk.expect(b"NET  : ")
            talk.send(b"240\r\x00")
            talk.expect(b"NODE : ")
            talk.send(b"12\r\n")
            talk.expect(b"[Q] to Quit. ")
            self.assertIn(b" 1:240/12     CAF\xff BLACKSMITH", talk.received)
            self.finish(process, talk)
        finally:
            folder.remove()

    def test_a_utf8_caller_gets_clean_screens_and_types_in_utf8(self):
        nodelist = NODELIST + entry(46, 1, 7, b"V\x84xj\x94 Relay", b"V\x84xj\x94 SE")
        folder = DoorFolder("COM1", nodelist=nodelist)
        try:
            process, talk = piped_door(folder.path, PATHMERE_COM1="stdio,utf8")
            talk.expect(b"to Quit:")
            self.assertIn(b"\x0c\x1b[H\x1b[2J", talk.received, "a form feed also clears a VT screen")
            talk.send(b"n")
            talk.expect(b"> ")
            # Backspace as DEL, a cursor key, then the name in UTF-8.
            talk.send(b"z\x7f\x1b[Dv\xc3\xa4xj\xc3\xb6\r")
            talk.expect(b"[Q] to Quit. ")
            self.assertIn(b"V\xc3\xa4XJ\xc3\xb6 RELAY", talk.received)
            self.assertNotIn(b"NOTHING FOUND", talk.received)
            self.finish(process, talk)
        finally:
            folder.remove()

    def test_one_vt_setting_serves_utf8_and_cp437_callers(self):
        # Behind a board that turns the door's CP437 into UTF-8 for those who
        # need it, and passes what callers type through as it is.
        nodelist = NODELIST + entry(46, 1, 7, b"B\x84r Relay", b"Lule\x86 SE")
        folder = DoorFolder("COM1", nodelist=nodelist)
        typed = {"utf8": b"bq\x7f\xc3\xa4r\r", "cp437": b"bq\x7f\x84r\r"}
        try:
            for caller, name in typed.items():
                with self.subTest(caller=caller):
                    process, talk = piped_door(folder.path, ["--line", "stdio,vt"])
                    talk.expect(b"to Quit:")
                    self.assertIn(b"\x0c\x1b[H\x1b[2J", talk.received)
                    talk.send(b"n")
                    talk.expect(b"> ")
                    talk.send(name)
                    talk.expect(b"[Q] to Quit. ")
                    self.assertIn(b"BQ\b \b\x84R\n\r", talk.received, "Backspace erases")
                    self.assertIn(b" 46:1/7       B\x84R RELAY", talk.received)
                    self.finish(process, talk)
                    self.assertTrue(talk.received.endswith(b"\x1b[0m"), talk.received[-40:])
        finally:
            folder.remove()

    def test_a_caller_who_stops_reading_and_floods_keys_is_let_go(self):
        import threading
        # 40,000 entries that all match, and keys that answer every "More":
        # the door always has more to send, however soon its scan would end.
        many = b"".join(entry(1, 100 + n // 200, n % 200 + 1, b"Relay %d" % n)
                        for n in range(40000))
        folder = DoorFolder("COM1", nodelist=many)
        try:
            ordinary = self.call_peak(folder)
            read_end, write_end = os.pipe()
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.PIPE,
                                       stdout=write_end, stderr=subprocess.DEVNULL,
                                       env=environment(PATHMERE_CLOCK_RATE="60"))
            talk = Conversation(fd_reader(read_end), lambda data: (process.stdin.write(data),
                                                                   process.stdin.flush()))
            talk.expect(b"to Quit:")
            talk.send(b"n")
            talk.expect(b"> ")
            talk.send(b"relay\r")

            def flood():  # 20 MB of keys, as fast as the door takes them
                left = 20 << 20
                os.set_blocking(process.stdin.fileno(), False)
                while left > 0 and process.poll() is None:
                    try:
                        left -= os.write(process.stdin.fileno(), b"y" * min(left, 65536))
                    except BlockingIOError:
                        time.sleep(0.0005)
                    except OSError:
                        return

            flooding = threading.Thread(target=flood)
            flooding.start()
            started = time.monotonic()
            # Once the table's header is out, the caller stops reading: the
            # pipe to it fills up.
            talk.expect(b" Node         Name")
            os.set_blocking(write_end, False)
            try:
                while True:
                    os.write(write_end, b"\0" * 65536)
            except BlockingIOError:
                pass
            peak = 0
            while process.poll() is None and time.monotonic() - started < seconds(30):
                peak = max(peak, self.peak_kib(process.pid))
                time.sleep(0.01)
            # 120 door seconds are 2 s at 60 times; the exit's waits add a little.
            self.assertEqual(process.wait(timeout=seconds(1)), 0)
            self.assertLess(time.monotonic() - started, seconds(15))
            flooding.join()
            if not os.environ.get("PATHMERE_SANITIZED"):
                self.assertLess(peak - ordinary, 1024, f"flood {peak} KiB, ordinary {ordinary} KiB")
            os.close(read_end)
            os.close(write_end)
            try:
                process.stdin.close()
            except OSError:
                pass
        finally:
            folder.remove()

    @staticmethod
    def peak_kib(pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def call_peak(self, folder):
        """The peak memory of an ordinary call: one search, then quit."""
        process, talk = piped_door(folder.path)
        talk.expect(b"to Quit:")
        talk.send(b"n")
        talk.expect(b"> ")
        talk.send(b"zzz\r")
        talk.expect(b"[Q] to Quit. ")
        peak = self.peak_kib(process.pid)
        self.finish(process, talk)
        return peak

    def test_sigterm_ends_the_door_in_order(self):
        folder = DoorFolder("COM1")
        try:
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, env=environment())
            talk = Conversation(fd_reader(process.stdout.fileno()), process.stdin.write)
            talk.expect(b"to Quit:")
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=seconds(10)), 0)
            process.stdin.close()
            process.stdout.close()
        finally:
            folder.remove()

    def test_a_hang_up_waits_on_no_output_nobody_reads_and_is_logged_as_such(self):
        # The caller's side is full: the door's next prompt cannot go out.
        for sig, reason in ((signal.SIGHUP, "hang-up"), (signal.SIGTERM, "signal")):
            with self.subTest(signal=sig.name):
                folder = DoorFolder("COM1")
                log = os.path.join(folder.path, "calls.log")
                read_end, write_end = os.pipe()
                fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
                try:
                    process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.PIPE,
                                               stdout=write_end, env=environment(PATHMERE_LOG=log))
                    talk = Conversation(fd_reader(read_end), lambda data: (
                        process.stdin.write(data), process.stdin.flush()))
                    talk.expect(b"to Quit:")
                    os.set_blocking(write_end, False)
                    try:
                        while os.write(write_end, b"x" * 4096):
                            pass
                    except BlockingIOError:
                        pass
                    talk.send(b"n")
                    time.sleep(0.3)
                    sent = time.monotonic()
                    process.send_signal(sig)
                    self.assertEqual(process.wait(timeout=TIMEOUT), 0)
                    ended = time.monotonic() - sent
                    with open(log) as f:
                        self.assertRegex(f.read().splitlines()[-1], f" ended: {reason}$")
                    if sig == signal.SIGHUP:
                        # The door's own two-second notice, and no drain after it.
                        self.assertLess(ended, 2 + seconds(1.5))
                    process.stdin.close()
                finally:
                    os.close(read_end)
                    os.close(write_end)
                    folder.remove()

    def test_missing_door_information_is_told_on_standard_error(self):
        folder = DoorFolder("COM1", name="OTHER.DEF")
        try:
            result = subprocess.run([BINARY], cwd=folder.path, stdin=subprocess.DEVNULL,
                                    capture_output=True, env=environment(), timeout=TIMEOUT)
            self.assertEqual(result.returncode, 0)
            self.assertIn(b"ERROR: DORINFO1.DEF or LOCAL.DEF not found.", result.stderr)
            self.assertEqual(result.stdout, b"")
        finally:
            folder.remove()


def door32(comm_type, handle, emulation=0, node=3):
    lines = [str(comm_type), str(handle), "38400", "Quayside Relay", "1", "Ilse Marlow", "ilse",
             "50", "60", str(emulation), str(node)]
    return "".join(line + "\r\n" for line in lines).encode()


class BoardFolders(unittest.TestCase):
    """A board's folder holding the drop files and the nodelist, and another the door starts
    in; no tests of its own."""

    nodelist = NODELIST

    def setUp(self):
        self.board = tempfile.mkdtemp(prefix="pathmere-board-")
        self.elsewhere = tempfile.mkdtemp(prefix="pathmere-cwd-")
        self.data = self.write("nodes.bbs", self.nodelist)

    def tearDown(self):
        shutil.rmtree(self.board, ignore_errors=True)
        shutil.rmtree(self.elsewhere, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.board, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_door(self, arguments, **settings):
        return subprocess.run([BINARY, *arguments], cwd=self.elsewhere, stdin=subprocess.DEVNULL,
                              capture_output=True, env=environment(**settings), timeout=TIMEOUT)


class BoardCommandLine(BoardFolders):
    """The door as a board runs it: drop file and data file by path."""

    def test_drop_file_and_data_file_by_path_from_another_folder(self):
        # A handle the door does not hold: the board put the caller on standard I/O.
        drop = self.write("door32.sys", door32(2, 9999))
        log = os.path.join(self.board, "calls.log")
        process = subprocess.Popen([BINARY, drop, "-d", self.data, "--log", log],
                                   cwd=self.elsewhere, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, env=environment())
        talk = Conversation(fd_reader(process.stdout.fileno()),
                            lambda data: (process.stdin.write(data), process.stdin.flush()))
        name_search(talk)
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        self.assertIn(PLAIN_LINE, talk.received)
        process.stdin.close()
        process.stdout.close()
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 3: call from Ilse Marlow "
                                   r"on standard I/O" + CONFINED + "$")
        self.assertRegex(lines[1], r" node 3: ended: quit$")

    def test_door32_socket_handle_is_the_callers_line(self):
        ours, theirs = socket.socketpair()
        drop = self.write("DOOR32.SYS", door32(2, theirs.fileno()))
        try:
            process = subprocess.Popen([BINARY, drop, "--data", self.data], cwd=self.elsewhere,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       pass_fds=[theirs.fileno()], env=environment())
            theirs.close()

            def read(timeout):
                ready, _, _ = select.select([ours], [], [], max(0.0, timeout))
                if not ready:
                    return b""
                return ours.recv(4096) or None

            talk = Conversation(read, ours.sendall)
            talk.expect(b"to Quit:")
            # The board negotiated already: the door offers nothing of its own.
            self.assertNotIn(bytes([IAC, WILL]), talk.received)
            talk.send(bytes([IAC, NOP]) + b"n")
            talk.expect(b"> ")
            talk.send(b"caf\r")
            talk.expect(b"[Q] to Quit. ")
            self.assertIn(b"CAF\xff\xff BLACKSMITH", talk.received, "IAC doubled on the way out")
            talk.send(b"q")
            talk.drain()
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        finally:
            ours.close()

    def test_command_line_answers(self):
        usage = (b"usage: pathmere [-n NODE] [-d DATAFILE] [-g 0|1] [-l SETTING] [--log FILE]\n"
                 b"                [DROPFILE]\n")
        cases = [
            (["--help"], 0, usage, b""),
            (["-h"], 0, usage, b""),
            (["--version"], 0, b"pathmere 2.25\n", b""),
            (["--frobnicate"], 2, b"", b"pathmere: unknown option '--frobnicate'\n" + usage),
            (["-x"], 2, b"", b"pathmere: unknown option '-x'\n" + usage),
            (["-d"], 2, b"", b"pathmere: option '-d' needs a value\n" + usage),
            (["-g", "2"], 2, b"", b"pathmere: --graphics takes 0 (plain) or 1 (ANSI colour), "
                                  b"not '2'\n" + usage),
            (["--line", "bogus"], 2, b"", b"pathmere: --line: 'bogus' is not stdio, fd:N, "
                                          b"tcp-listen:HOST:PORT or a device path\n" + usage),
            (["a.sys", "b.sys"], 2, b"", b"pathmere: one drop file only, not 'a.sys' and "
                                         b"'b.sys'\n" + usage),
        ]
        for arguments, code, out, err in cases:
            with self.subTest(arguments=arguments):
                result = self.run_door(arguments)
                self.assertEqual(result.returncode, code)
                self.assertTrue(result.stdout.startswith(out), result.stdout)
                self.assertEqual(result.stderr, err) if code else None

    def test_start_up_failures_are_told_on_standard_error(self):
        dorinfo = self.write("DORINFO1.DEF", door_info("COM1"))
        missing = os.path.join(self.board, "missing", "door32.sys")
        fifo = os.path.join(self.board, "DOOR.SYS")
        os.mkfifo(fifo)
        cases = [
            # A FIFO nobody writes to is refused at once, not waited on.
            ([fifo, "-d", self.data], {},
             [f"pathmere: {fifo}: cannot read the drop file: it is a FIFO, not a regular file"]),
            # The board's bytes are quoted, so none acts on the sysop's terminal.
            ([self.write("ESC.DEF", door_info("COM\x1b[2J\x07")), "-d", self.data], {},
             ['ESC.DEF: line 4 "COM\\x1B[2J\\x07" means local mode']),
            ([missing, "-d", self.data], {},
             [f"pathmere: {missing}: cannot read the drop file: No such file or directory",
              "ERROR: DORINFO1.DEF or LOCAL.DEF not found."]),
            ([dorinfo, "-d", self.data], {"PATHMERE_COM1": "bogus"},
             ["pathmere: PATHMERE_COM1: 'bogus' is not stdio, fd:N, tcp-listen:HOST:PORT or a "
              "device path; COM1 has no line",
              "ERROR: Needs a REVISION 5 FOSSIL COMMUNICATION DRIVER to operate."]),
            ([dorinfo, "-d", self.data], {"PATHMERE_COM1": "tcp-listen:127.0.0.1:99999"},
             ["pathmere: PATHMERE_COM1: 'tcp-listen:127.0.0.1:99999': the port must be a number "
              "from 1 to 65535, not '99999'; COM1 has no line"]),
            ([dorinfo, "-d", self.data], {"PATHMERE_COM1": "stdio,utf-8"},
             ["pathmere: PATHMERE_COM1: 'stdio,utf-8': unknown suffix ',utf-8'; the suffixes are "
              ",telnet ,raw ,utf8 and ,vt; COM1 has no line"]),
            ([dorinfo, "-d", self.data], {"PATHMERE_COM1": "fd:77"},
             ["pathmere: COM1 (fd:77): descriptor 77 is not open in the door's process",
              "ERROR: Needs a REVISION 5 FOSSIL COMMUNICATION DRIVER to operate."]),
            # --line names the caller's line; PATHMERE_COM1 wins over it.
            ([dorinfo, "-d", self.data, "--line", "fd:77"], {},
             ["pathmere: COM1 (fd:77): descriptor 77 is not open in the door's process"]),
            ([dorinfo, "-d", self.data, "-l", "stdio"], {"PATHMERE_COM1": "fd:77"},
             ["pathmere: COM1 (fd:77): descriptor 77 is not open in the door's process"]),
            ([self.write("LOCAL.DEF", door_info("COM0")), "-d", self.data], {},
             [f'LOCAL.DEF: line 4 "COM0" means local mode, for the sysop at a terminal, but '
              f"standard input and output are not a terminal; the door ends"]),
            ([self.write("BLANK.DEF", door_info("COM1 ")), "-d", self.data], {},
             ['BLANK.DEF: line 4 "COM1 " means local mode']),
            ([], {}, [f"pathmere: no drop file: give its path, set BBSDEV_DRP, or put one of "
                      f"BBSDEV.DRP, DORINFO1.DEF, LOCAL.DEF, DOOR32.SYS, DOOR.SYS, CHAIN.TXT, "
                      f"SFDOORS.DAT, CALLINFO.BBS, PCBOARD.SYS, EXITINFO.BBS in {self.elsewhere}",
                      "ERROR: DORINFO1.DEF or LOCAL.DEF not found."]),
        ]
        for arguments, settings, messages in cases:
            with self.subTest(arguments=arguments, settings=settings):
                result = self.run_door(arguments, **settings)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"", "no session")
                for message in messages:
                    self.assertIn(message.encode(), result.stderr)

    def test_a_missing_data_file_is_told_to_the_sysop_too(self):
        drop = self.write("door32.sys", door32(2, 9999))
        absent = os.path.join(self.board, "absent.bbs")
        process = subprocess.Popen([BINARY, drop, "-d", absent], cwd=self.elsewhere,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment())
        talk = Conversation(fd_reader(process.stdout.fileno()), process.stdin.write)
        talk.expect(b"FATAL ERROR: QNL_DAT.BBS NOT FOUND.")
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        err = process.stderr.read()
        for stream in (process.stdin, process.stdout, process.stderr):
            stream.close()
        self.assertIn(f"pathmere: node 3: no data file: {absent} is not there".encode(), err)

    def call_with_data_file(self, data, usable):
        """The caller's bytes, standard error and the log of a call that quits at once."""
        drop = self.write("door32.sys", door32(2, 9999))
        log = os.path.join(self.board, "calls.log")
        if os.path.exists(log):
            os.remove(log)
        process = subprocess.Popen([BINARY, drop, "-d", data, "--log", log], cwd=self.elsewhere,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment())
        talk = Conversation(fd_reader(process.stdout.fileno()),
                            lambda data: (process.stdin.write(data), process.stdin.flush()))
        if usable:
            talk.expect(b"to Quit:")
            talk.send(b"\r")
            talk.expect(b"[Q] to Quit. ")
            talk.send(b"q")
        talk.drain()
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        err = process.stderr.read()
        for stream in (process.stdin, process.stdout, process.stderr):
            stream.close()
        with open(log) as f:
            return talk.received, err.decode(), f.read().splitlines()

    def test_what_is_wrong_with_a_data_file_is_told_and_the_caller_sees_as_before(self):
        good, _, _ = self.call_with_data_file(self.data, True)
        absent, _, _ = self.call_with_data_file(os.path.join(self.board, "absent.bbs"), False)
        text_entries = os.path.getsize(SAMPLE) // 125
        make = "make it with pathmere-nodelist"

        def write(data):
            def make(path):
                with open(path, "wb") as f:
                    f.write(data)
            return make

        def sparse(path):
            write(NODELIST)(path)
            os.truncate(path, 2**31 + 103)

        def closed_folder(path):
            os.mkdir(os.path.dirname(path))
            write(NODELIST)(path)
            os.chmod(os.path.dirname(path), 0)

        # name, how the file is made, the entries the caller is shown (None:
        # no data file), what the sysop is told with {p} for the path.
        cases = [
            ("NODELIST.365", lambda path: shutil.copy(SAMPLE, path), text_entries,
             "data file: {p} is not a data file made by pathmere-nodelist: it looks like a text "
             "nodelist; compile it with pathmere-nodelist, which writes the data file "
             "QNL_DAT.BBS"),
            ("short.bbs", write(NODELIST[:200]), 1,
             "data file: {p} is 200 bytes, not a whole number of 125-byte entries: it is not a "
             "data file made by pathmere-nodelist, or it was cut short; make it again with "
             "pathmere-nodelist"),
            ("huge.bbs", sparse, 0,
             "data file: {p} is 2147483751 bytes, more than the door can read (at most "
             "2147483647 bytes, 17179869 entries); the door finds 0 entries in it"),
            ("empty.bbs", write(b""), 0, "data file: {p} is empty: it holds no entries; " + make),
            ("folder.bbs", os.mkdir, None,
             "no data file: {p} is a folder, not a data file; give -d the data file's own path"),
            ("dangling.bbs", lambda path: os.symlink("gone.bbs", path), None,
             "no data file: {p} is a link to gone.bbs, which is not there; " + make),
            ("closed/QNL_DAT.BBS", closed_folder, None,
             "no data file: {p} cannot be reached: the door may not enter the folder "
             f"{self.board}/closed (permission denied)"),
        ]
        for name, make_file, entries, message in cases:
            with self.subTest(data=name):
                if name.startswith("closed/") and os.geteuid() == 0:
                    self.skipTest("root may enter every folder")
                path = os.path.join(self.board, name)
                make_file(path)
                received, err, log = self.call_with_data_file(path, entries is not None)
                if name.startswith("closed/"):
                    os.chmod(os.path.dirname(path), 0o755)
                expected = absent if entries is None else good.replace(
                    b"File contains 3 entries.", f"File contains {entries} entries.".encode())
                self.assertEqual(received, expected)
                told = message.format(p=path)
                self.assertIn(f"pathmere: node 3: {told}\n", err)
                # Whose call it is comes first, then what start-up found.
                self.assertRegex(log[0],
                                 r" node 3: call from Ilse Marlow on standard I/O" + CONFINED + "$")
                self.assertRegex(log[1], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 3: " +
                                 re.escape(told) + "$")
                self.assertRegex(log[-1], " ended: " + ("quit" if entries is not None
                                                        else "start-up error") + "$")

    def test_log_of_a_lost_carrier(self):
        drop = self.write("door32.sys", door32(0, 0, node=7))
        self.write("DORINFO1.DEF", door_info("COM1"))
        log = os.path.join(self.board, "calls.log")
        process = subprocess.Popen([BINARY, os.path.join(self.board, "DORINFO1.DEF"), "-n", "12",
                                    "-d", self.data], cwd=self.elsewhere, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, env=environment(PATHMERE_LOG=log))
        talk = Conversation(fd_reader(process.stdout.fileno()),
                            lambda data: (process.stdin.write(data), process.stdin.flush()))
        talk.expect(b"to Quit:")
        process.stdin.close()  # the caller hangs up
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        process.stdout.close()
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0],
                         r" node 12: call from Ilse Marlow on standard I/O" + CONFINED + "$")
        self.assertRegex(lines[1], r" node 12: ended: carrier lost$")
        self.assertTrue(os.path.exists(drop))

    def test_a_log_at_the_file_size_limit_is_reported_and_the_call_goes_on(self):
        dorinfo = self.write("DORINFO1.DEF", door_info("COM1"))
        log = self.write("calls.log", b"x" * 1020)
        process = subprocess.Popen(
            [BINARY, dorinfo, "-d", self.data, "--log", log], cwd=self.elsewhere,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=environment(),
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024)))
        talk = Conversation(fd_reader(process.stdout.fileno()),
                            lambda data: (process.stdin.write(data), process.stdin.flush()))
        name_search(talk)
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        self.assertIn(PLAIN_LINE, talk.received)
        err = process.stderr.read()
        for stream in (process.stdin, process.stdout, process.stderr):
            stream.close()
        self.assertIn(f"pathmere: {log}: cannot write the log: File too large (4 of the "
                      f"line's".encode(), err)
        self.assertEqual(err.count(b"cannot write the log"), 1, "told once")


class SampleList(unittest.TestCase):
    """Every node and every speed of the bundled sample, found by typing what
    the result table shows."""

    def test_every_node_and_speed_can_be_found(self):
        folder = DoorFolder("COM1", nodelist=b"")
        try:
            subprocess.run([COMPILER, "-o", os.path.join(folder.path, "QNL_DAT.BBS"), SAMPLE],
                           check=True, capture_output=True)
            with open(os.path.join(folder.path, "QNL_DAT.BBS"), "rb") as f:
                data = f.read()
            entries = [struct.unpack_from("<hhh", data, at + 1) + struct.unpack_from("<h", data, at + 121)
                       for at in range(0, len(data) - 124, 125)]
            self.assertTrue(any(zone > 9999 or node > 9999 for zone, _, node, _ in entries))
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, env=environment())
            talk = Conversation(fd_reader(process.stdout.fileno()),
                                lambda data: (process.stdin.write(data), process.stdin.flush()))

            def node_search(zone, net, node):
                talk.received = b""
                talk.expect(b"to Quit:")
                talk.send(b"o")
                for prompt, value in ((b"ZONE : ", zone), (b"NET  : ", net), (b"NODE : ", node)):
                    talk.expect(prompt)
                    talk.send(str(value).encode() + b"\r")
                talk.expect(b"[Q] to Quit. ")  # a NODE search lists one line at most
                return talk.received

            for zone, net, node, _ in entries:
                address = f"{zone}:{net}" + (f"/{node}" if node else "")
                received = node_search(zone, net, node)
                table = received.split(b"-" * 80, 1)[1]
                self.assertTrue(table.startswith(b" " + address[:13].ljust(13).encode()), address)
                talk.send(b"\r")
            speeds = sorted({baud for *_, baud in entries})
            for baud in speeds + [33600]:
                listed = 0
                talk.received = b""
                talk.expect(b"to Quit:")
                talk.send(b"b")
                talk.expect(b"search : ")
                talk.send(str(baud).encode() + b"\r")
                while True:
                    talk.expect(b"\n\r")
                    while b"More (Y/n)? " not in talk.received and b"[Q] to Quit. " not in talk.received:
                        chunk = talk.read(TIMEOUT)
                        self.assertIsNotNone(chunk)
                        talk.received += chunk
                    shown = min(baud, 32767)
                    listed += talk.received.count(b" " + str(shown).encode().ljust(6) + b"\n\r")
                    if b"More (Y/n)? " in talk.received:
                        talk.received = b""
                        talk.send(b"y")
                        continue
                    break
                expected = sum(1 for *_, stored in entries if stored == min(baud, 32767))
                self.assertEqual(listed, expected, baud)
                talk.send(b"\r")
            talk.expect(b"to Quit:")
            talk.send(b"\r")
            talk.expect(b"[Q] to Quit. ")
            talk.send(b"q")
            talk.drain()
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
            process.stdin.close()
            process.stdout.close()
        finally:
            folder.remove()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, deadline=TIMEOUT):
    end = time.monotonic() + deadline
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


IAC, DONT, DO, WONT, WILL, SB, SE, NOP = 255, 254, 253, 252, 251, 250, 240, 241


class TelnetListener(unittest.TestCase):
    def test_no_descriptor_left_for_the_caller_waits_without_spinning(self):
        folder = DoorFolder("COM1")
        port = free_port()
        errors = open(os.path.join(folder.path, "stderr.txt"), "w+b")

        def errors_so_far():
            errors.seek(0)
            return errors.read()

        process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors,
                                   env=environment(PATHMERE_COM1=f"tcp-listen:127.0.0.1:{port}"))
        try:
            deadline = time.monotonic() + TIMEOUT
            while b"waiting for a caller" not in errors_so_far():
                self.assertLess(time.monotonic(), deadline, "the door never listened")
                time.sleep(0.05)
            # The door may open no more descriptors: accept fails with EMFILE.
            used = {int(fd) for fd in os.listdir(f"/proc/{process.pid}/fd")}
            lowest_free = min(set(range(len(used) + 1)) - used)
            limits = resource.prlimit(process.pid, resource.RLIMIT_NOFILE)
            resource.prlimit(process.pid, resource.RLIMIT_NOFILE, (lowest_free, limits[1]))
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)

            def cpu_ticks():
                with open(f"/proc/{process.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return int(fields[11]) + int(fields[12])

            time.sleep(0.5)
            before = cpu_ticks()
            time.sleep(2.0)
            spent = (cpu_ticks() - before) / os.sysconf("SC_CLK_TCK")
            self.assertLess(spent, 0.2, "CPU seconds in 2 s of failing accepts")
            told = errors_so_far()
            self.assertEqual(told.count(b"cannot take the caller yet (Too many open files)"), 1,
                             told)
            # With room again, the caller who waited is taken.
            resource.prlimit(process.pid, resource.RLIMIT_NOFILE, limits)

            def read(timeout):
                ready, _, _ = select.select([sock], [], [], max(0.0, timeout))
                return (sock.recv(4096) or None) if ready else b""

            talk = Conversation(read, sock.sendall)
            talk.expect(b"to Quit:")
            talk.send(b"\r")
            talk.expect(b"[Q] to Quit. ")
            talk.send(b"q")
            talk.drain()
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
            sock.close()
        finally:
            if process.poll() is None:
                process.kill()
            errors.close()
            folder.remove()

    def test_telnet_caller(self):
        folder = DoorFolder("COM1")
        port = free_port()
        process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=environment(PATHMERE_COM1=f"tcp-listen:127.0.0.1:{port}"))
        try:
            sock = connect(port)

            def read(timeout):
                ready, _, _ = select.select([sock], [], [], max(0.0, timeout))
                if not ready:
                    return b""
                data = sock.recv(4096)
                return data or None

            talk = Conversation(read, sock.sendall)
            talk.expect(bytes([IAC, WILL, 1]))  # the door offers to echo
            talk.expect(bytes([IAC, WILL, 3]))  # and to suppress go-ahead
            # A client's own negotiation and commands must not become keys.
            talk.send(bytes([IAC, DO, 1, IAC, DO, 3, IAC, WILL, 31, IAC, NOP,
                             IAC, SB, 24, 0, 120, 116, 101, 114, 109, IAC, SE]))
            talk.expect(b"to Quit:")
            talk.send(b"o")
            talk.expect(b"ZONE : ")
            # A subnegotiation in the middle of a line: were it to leak, the
            # zone would read "\x18\x00x", which is 0, and nothing would be found.
            talk.send(bytes([IAC, SB, 24, 0]) + b"xterm" + bytes([IAC, SE]))
            talk.send(b"1\r\x00")          # CR NUL: one Enter
            talk.expect(b"NET  : ")
            talk.send(b"240\r\n")          # CR LF: one Enter
            talk.expect(b"NODE : ")
            talk.send(b"12\r")
            talk.expect(b"[Q] to Quit. ")
            # The 0xFF of the stored name reaches the caller doubled.
            self.assertIn(b" 1:240/12     CAF\xff\xff BLACKSMITH", talk.received)
            self.assertNotIn(b"NOTHING FOUND", talk.received)
            talk.send(b"q")
            talk.drain()
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
            self.assertIn(b"Thanks Ilse", talk.received)
            sock.close()
        finally:
            if process.poll() is None:
                process.kill()
            folder.remove()


def listening_door(folder, console=subprocess.DEVNULL, **settings):
    """The door on tcp-listen, its caller connected: (process, socket, talk).
    `console` is the door's standard input and output."""
    port = free_port()
    process = subprocess.Popen([BINARY], cwd=folder.path, stdin=console, stdout=console,
                               stderr=subprocess.DEVNULL, start_new_session=True,
                               env=environment(PATHMERE_COM1=f"tcp-listen:127.0.0.1:{port}",
                                               **settings))
    sock = connect(port)

    def read(timeout):
        ready, _, _ = select.select([sock], [], [], max(0.0, timeout))
        if not ready:
            return b""
        try:
            data = sock.recv(65536)
        except OSError:
            return None
        return data or None

    return process, sock, Conversation(read, sock.sendall)


def compressed_without(data, avoided):
    """A zlib stream of `data` plus filler whose bytes avoid `avoided`, so
    that it means nothing to the door when it arrives as plain keys."""
    import zlib
    for filler in range(1000):
        stream = zlib.compress(data + b"%d" % filler)
        if not any(byte in avoided for byte in stream):
            return stream
    raise AssertionError("no filler found")


def ordinary_call_peak_kib(folder):
    """The door's peak memory in an ordinary call on tcp-listen: one search."""
    process, sock, talk = listening_door(folder)
    talk.expect(b"to Quit:")
    name_search(talk)
    peak = StdioLine.peak_kib(process.pid)
    talk.drain()
    code = process.wait(timeout=TIMEOUT)
    sock.close()
    if code != 0:
        raise AssertionError(f"the ordinary call ended with {code}")
    return peak


def send_unread(process, sock, flood, most):
    """Sends `flood` over and over, up to `most` bytes, while reading nothing,
    until the door has taken `most` or neither way has moved for a second.
    Leaves the socket non-blocking; returns the bytes sent."""
    sock.setblocking(False)
    sent, stuck_since = 0, None
    while sent < most and process.poll() is None:
        try:
            sent += sock.send(flood[sent % len(flood):])
            stuck_since = None
        except BlockingIOError:
            stuck_since = stuck_since or time.monotonic()
            if time.monotonic() - stuck_since > 1.0:
                break
            time.sleep(0.01)
    return sent


class HostileTelnetCaller(unittest.TestCase):
    def search_then_quit(self, process, sock, talk):
        """The call goes on as any other: a name search finds its entry, Q quits."""
        talk.received = b""
        talk.send(b"n")
        talk.expect(b"> ")
        talk.send(b"smi\r")
        talk.expect(b"[Q] to Quit. ")
        self.assertIn(PLAIN_LINE, talk.received)
        talk.send(b"q")
        talk.drain()
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        sock.close()

    def test_compression_and_command_floods_neither_crash_nor_fill_the_door(self):
        folder = DoorFolder("COM1")
        try:
            ordinary = ordinary_call_peak_kib(folder)

            process, sock, talk = listening_door(folder)
            talk.expect(b"to Quit:")
            keys = b"NLPOBnlpob\r\x1b"
            # Compression started by the caller, then a stream that once made
            # the door write through a freed zlib state.
            talk.send(bytes([IAC, SB, 86, IAC, SE]) +
                      compressed_without(bytes([IAC, SB, 39, 0, IAC, SE]) + b"zz", keys))
            talk.send(bytes([IAC, SB, 85, IAC, SE]) +
                      compressed_without(bytes([IAC, DO, 99]) * 2000, keys))
            # An MSSP subnegotiation that exactly fills libtelnet's buffer.
            talk.send(bytes([IAC, SB, 70]) + b"v" * 509 + bytes([IAC, SE]))
            # Commands that each earn a reply, while the caller reads nothing.
            flood = bytes([IAC, DO, 99]) * 100000
            sent = send_unread(process, sock, flood, 64 * len(flood))
            peak = StdioLine.peak_kib(process.pid)
            self.assertIsNone(process.poll(), "the door is still up")
            if not os.environ.get("PATHMERE_SANITIZED"):
                self.assertLess(peak - ordinary, 1024, f"flood {peak} KiB, ordinary {ordinary} KiB")
            sock.setblocking(True)
            # Once the caller reads again, the door takes the rest of the
            # flood, answers it, and the call goes on.
            while talk.read(1.0):
                pass
            at = sent % len(flood)
            talk.send(flood[at:at + (-sent) % 3])  # the command cut short
            while talk.read(1.0):
                pass
            self.search_then_quit(process, sock, talk)
        finally:
            if process.poll() is None:
                process.kill()
            folder.remove()


    def test_an_iac_where_an_option_belongs_starts_no_subnegotiation(self):
        """IAC DO IAC: the second 255 is DO's option, so the third is a command.
        A guard that read the pair as a data byte once let the compression
        start that follows reach libtelnet, and the door died of it."""
        folder = DoorFolder("COM1")
        keys = b"NLPOBnlpob\r\x1b"
        environ_stream = compressed_without(bytes([IAC, SB, 39, 0, IAC, SE]) + b"zz", keys)
        mccp2 = bytes([IAC, SB, 86, IAC, SE])
        process = None
        try:
            ordinary = ordinary_call_peak_kib(folder)

            process, sock, talk = listening_door(folder)
            talk.expect(b"to Quit:")
            for negotiation in (DO, WILL, WONT, DONT):
                talk.send(bytes([IAC, negotiation, IAC]) + mccp2 + environ_stream)
            talk.send(bytes([IAC, WILL]) + b"\xff\xff" * 4 + mccp2 + environ_stream)
            # A flood of compressed commands, and MSSP at libtelnet's buffer's end.
            talk.send(bytes([IAC, DO, IAC]) + mccp2 +
                      compressed_without(bytes([IAC, DO, 99]) * 2000, keys))
            for length in (509, 510):
                talk.send(bytes([IAC, DO, IAC, IAC, SB, 70]) + b"v" * length + bytes([IAC, SE]))
            while talk.read(1.0):
                pass
            self.assertIsNone(process.poll(), "the door is still up")
            peak = StdioLine.peak_kib(process.pid)
            if not os.environ.get("PATHMERE_SANITIZED"):
                self.assertLess(peak - ordinary, 1024, f"{peak} KiB, ordinary {ordinary} KiB")
            self.search_then_quit(process, sock, talk)

            # 64 MB of keys, compressed, after the same prefix; then a reset.
            process, sock, talk = listening_door(folder)
            talk.expect(b"to Quit:")
            talk.send(bytes([IAC, DO, IAC]) + mccp2 + zlib.compress(b"a" * (64 << 20), 9))
            time.sleep(0.5)
            self.assertIsNone(process.poll(), "the door is still up")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            reset = time.monotonic()
            sock.close()
            process.wait(timeout=TIMEOUT)
            self.assertLess(time.monotonic() - reset, 6.0)
        finally:
            if process is not None and process.poll() is None:
                process.kill()
            folder.remove()


    def test_an_ending_signal_does_not_wait_on_a_caller_who_reads_nothing(self):
        folder = DoorFolder("COM1")
        process = None
        try:
            process, sock, talk = listening_door(folder)
            talk.expect(b"to Quit:")
            # Commands that each earn a reply, until neither way takes more.
            send_unread(process, sock, bytes([IAC, DO, 99]) * 100000, 8 << 20)
            signalled = time.monotonic()
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=TIMEOUT)
            # The kit's own wait after a lost line is 36 ticks, about 2 s.
            self.assertLess(time.monotonic() - signalled, 3.0)
            sock.close()
        finally:
            if process is not None and process.poll() is None:
                process.kill()
            folder.remove()


class PtyDevice(unittest.TestCase):
    def test_hang_up_mid_listing(self):
        many = b"".join(entry(1, 240, n, b"Relay %d" % n) for n in range(1, 60))
        folder = DoorFolder("COM1", nodelist=many)
        master, slave = pty.openpty()
        device = os.ttyname(slave)
        try:
            process = subprocess.Popen([BINARY], cwd=folder.path, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=environment(PATHMERE_COM1=device))
            talk = Conversation(fd_reader(master), lambda data: os.write(master, data))
            talk.expect(b"to Quit:")
            talk.send(b"n")
            talk.expect(b"> ")
            talk.send(b"relay\r")
            talk.expect(b"More (Y/n)? ")
            hung_up = time.monotonic()
            os.close(master)
            master = None
            code = process.wait(timeout=TIMEOUT)
            self.assertEqual(code, 0)
            self.assertLess(time.monotonic() - hung_up, seconds(8.0))
        finally:
            if master is not None:
                os.close(master)
            os.close(slave)
            folder.remove()


# A tmux server of this test process's own, so that runs at once never meet.
TMUX_SOCKET = f"pathmere-e2e-{os.getpid()}"


def tmux(*arguments):
    return subprocess.run(["tmux", "-L", TMUX_SOCKET, *arguments], check=True,
                          capture_output=True, text=True).stdout


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class SysopConsole(unittest.TestCase):
    def setUp(self):
        osc_name = b"\x1b]2;PWNED\x07Odd"  # an entry whose name would retitle a terminal
        nodelist = NODELIST + entry(1, 240, 99, osc_name, b"Nowhere")
        self.folder = DoorFolder("COM0", graphics="1", nodelist=nodelist, name="LOCAL.DEF")
        self.stty = os.path.join(self.folder.path, "stty.txt")
        command = (f"cd {self.folder.path} && env LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=1 "
                   f"{os.path.abspath(BINARY)}; echo EXIT=$? > exit.txt; stty -a > {self.stty}; "
                   f"sleep 60")
        tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "door", command)
        tmux("set-option", "-g", "set-titles", "on")

    def tearDown(self):
        subprocess.run(["tmux", "-L", TMUX_SOCKET, "kill-server"], capture_output=True)
        self.folder.remove()

    def screen(self):
        return tmux("capture-pane", "-p", "-t", "door").split("\n")

    def wait_for(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in row for row in self.screen()):
                return
            time.sleep(0.1)
        self.fail(f"{text!r} never shown:\n" + "\n".join(self.screen()))

    def test_status_line_banner_and_terminal_restored(self):
        self.wait_for("to Quit:")
        rows = self.screen()
        status = rows[24]
        self.assertIn("Ilse Marlow, Tilbury, ON", status)
        self.assertIn("LOCAL", status)
        self.assertIn("Sec=50", status)
        self.assertRegex(status, r"\d+ min\.")
        self.assertTrue(any("Corbelle Pathmere V2.25" in row for row in rows[:24]))
        # An entry whose name holds a terminal title sequence is drawn as cells.
        tmux("send-keys", "-t", "door", "n")
        self.wait_for("Minimum 3 characters.")
        tmux("send-keys", "-t", "door", "odd", "Enter")
        self.wait_for("[Q] to Quit.")
        self.assertTrue(any("]2;PWNED" in row for row in self.screen()))
        self.assertNotIn("PWNED", tmux("display-message", "-p", "-t", "door", "#{pane_title}"))
        tmux("send-keys", "-t", "door", "q")
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.stty) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)
        with open(os.path.join(self.folder.path, "exit.txt")) as f:
            self.assertEqual(f.read().strip(), "EXIT=0")
        with open(self.stty) as f:
            modes = f.read().split()
        for mode in ("icanon", "echo", "isig", "icrnl", "opost"):
            self.assertIn(mode, modes, "the terminal is back to normal")


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class SysopConsoleFromTheFirstScreen(unittest.TestCase):
    """Local mode: an end that comes before any key is shown on the sysop's
    screen, as on a PC."""

    def tmux(self, *arguments):
        # A server per test: one that is still going away refuses a new session.
        return subprocess.run(["tmux", "-L", f"{TMUX_SOCKET}-{self._testMethodName}", *arguments],
                              check=True, capture_output=True, text=True).stdout

    def start(self, folder):
        command = (f"cd {folder} && env LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=1 "
                   f"{os.path.abspath(BINARY)}; echo EXIT=$? > exit.txt; sleep 60")
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "door", command)

    def tearDown(self):
        subprocess.run(["tmux", "-L", f"{TMUX_SOCKET}-{self._testMethodName}", "kill-server"],
                       capture_output=True)

    def screens_until_exit(self, folder):
        screens = []
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(os.path.join(folder, "exit.txt")):
            self.assertLess(time.monotonic(), deadline, "the door never ended")
            screens.append(self.tmux("capture-pane", "-p", "-t", "door").split("\n"))
            time.sleep(0.05)
        return screens

    def test_a_missing_data_file_shows_its_error_and_the_status_line(self):
        folder = DoorFolder("COM0", graphics="1", name="LOCAL.DEF")
        try:
            os.remove(os.path.join(folder.path, "QNL_DAT.BBS"))
            self.start(folder.path)
            screens = self.screens_until_exit(folder.path)
            shown = [rows for rows in screens
                     if any("FATAL ERROR: QNL_DAT.BBS NOT FOUND." in row for row in rows[:24])]
            self.assertTrue(shown, "never shown:\n" + "\n".join(screens[-1]))
            self.assertTrue(any("Returning to BBS" in rows[24] for rows in shown), shown[-1])
        finally:
            folder.remove()

    def test_a_start_up_errors_bell_rings_between_its_words_after_the_console(self):
        # Raw, on a pty: the console's screen ends first, then an empty line,
        # "ERROR: ", the bell and the message.
        folder = tempfile.mkdtemp(prefix="pathmere-e2e-")  # no drop file at all
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        try:
            process = subprocess.Popen([BINARY], cwd=folder, stdin=slave, stdout=slave,
                                       stderr=slave, start_new_session=True,
                                       env=environment(TERM="xterm", LANG="C.UTF-8"))
            os.close(slave)
            slave = None
            talk = Conversation(fd_reader(master), lambda data: os.write(master, data))
            talk.drain(timeout=TIMEOUT)
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
            console_end = talk.received.rfind(b"\x1b[?1049l")
            self.assertGreater(console_end, 0, talk.received[-300:])
            self.assertNotIn(b"\x07", talk.received[:console_end], "no bell inside the console")
            self.assertIn(b"\r\nERROR: \x07DORINFO1.DEF or LOCAL.DEF not found.",
                          talk.received[console_end:].replace(b"\r\r\n", b"\r\n"))
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
            shutil.rmtree(folder, ignore_errors=True)

    def test_a_start_up_error_rings_the_bell(self):
        folder = tempfile.mkdtemp(prefix="pathmere-e2e-")  # no drop file at all
        try:
            self.start(folder)
            self.screens_until_exit(folder)
            # A bell in a window of a session nobody is attached to sets its flag.
            self.assertEqual(self.tmux("display-message", "-p", "-t", "door",
                                  "#{window_bell_flag}").strip(), "1")
            self.assertTrue(any("ERROR: DORINFO1.DEF or LOCAL.DEF not found." in row
                                for row in self.tmux("capture-pane", "-p", "-t", "door").split("\n")))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class TemporaryFolderSetting(unittest.TestCase):
    """A drop file converted for the door is served from memory: no setting
    of TMPDIR can stop the call."""

    def test_a_door_sys_call_whatever_tmpdir_says(self):
        board = tempfile.mkdtemp(prefix="pathmere-board-")
        try:
            fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                                   "dropfiles", "DOOR.SYS")
            shutil.copy(fixture, os.path.join(board, "DOOR.SYS"))
            data = os.path.join(board, "nodes.bbs")
            with open(data, "wb") as f:
                f.write(NODELIST)
            unset = environment()
            unset.pop("TMPDIR", None)
            for name, env in (("unset", unset), ("missing", environment(TMPDIR="/nonexistent")),
                              ("unwritable", environment(TMPDIR="/proc"))):
                with self.subTest(tmpdir=name):
                    process = subprocess.Popen(
                        [BINARY, os.path.join(board, "DOOR.SYS"), "-d", data], cwd=board,
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                        env=env)
                    talk = Conversation(fd_reader(process.stdout.fileno()),
                                        lambda data: (process.stdin.write(data),
                                                      process.stdin.flush()))
                    talk.expect(b"to Quit:")
                    talk.send(b"n")
                    talk.expect(b"> ")
                    talk.send(b"smi\r")
                    talk.expect(b"[Q] to Quit. ")
                    talk.send(b"q")
                    talk.drain()
                    self.assertEqual(process.wait(timeout=TIMEOUT), 0)
                    err = process.stderr.read()
                    for stream in (process.stdin, process.stdout, process.stderr):
                        stream.close()
                    self.assertIn(b"Thanks Wren", talk.received)
                    self.assertEqual(err, b"")
        finally:
            shutil.rmtree(board, ignore_errors=True)


class UnreadSysopConsole(unittest.TestCase):
    def test_a_console_nobody_reads_holds_up_neither_caller_nor_hang_up(self):
        # The sysop's terminal is a pty whose other side is never read: a
        # frozen ssh session.
        many = b"".join(entry(1, 240, n, b"Relay %d" % n) for n in range(1, 2000))
        folder = DoorFolder("COM1", nodelist=many)
        master, slave = pty.openpty()
        process, sock, talk = listening_door(folder, console=slave, TERM="xterm",
                                             LANG="C.UTF-8")
        try:
            talk.expect(b"to Quit:")
            talk.send(b"n")
            talk.expect(b"> ")
            talk.send(b"relay\r")
            # Each page stays long enough to be drawn on the console: about
            # 50 fill what the terminal would hold.
            for page in range(100):
                talk.expect(b"More (Y/n)? ")
                talk.received = b""
                time.sleep(0.03)
                talk.send(b"y")
            talk.expect(b"More (Y/n)? ")
            hung_up = time.monotonic()
            sock.close()
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
            self.assertLess(time.monotonic() - hung_up, seconds(8.0))
        finally:
            if process.poll() is None:
                process.kill()
            os.close(master)
            os.close(slave)
            folder.remove()


if __name__ == "__main__":
    unittest.main()
