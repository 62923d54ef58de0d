#!/usr/bin/env python3
"""End-to-end tests of the drop files boards write: BBSDEV.DRP's character
sets, an explicit line over a file's local mode, and what the log keeps."""
import os
import re
import signal
import subprocess
import unittest

from test_door import (CONFINED, NODELIST, TIMEOUT, BoardFolders, door32, door_info, entry,
                       name_search, piped_door)

# A node whose name has an umlaut and whose location a box-drawing line.
NODES = NODELIST + entry(46, 1, 7, b"B\x84r Relay", b"Lule\x86 \xc4\xc4 SE")


def bbsdev(encoding, alias="J\u00fcrgen B\u00e4r", logoff=""):
    lines = ["1.0", "stdio", "", alias, "u-4711", "80", "25", "Y", "N", "", logoff, encoding,
             "de-DE", "Harbour 1.4", "Harbour Lights BBS", "Wren Castell", "50", "3", "Y"]
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


class BoardsDropFiles(BoardFolders):
    nodelist = NODES

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.board, "calls.log")

    def door(self, arguments, **settings):
        return piped_door(self.elsewhere, arguments, stderr=subprocess.PIPE, **settings)

    def end(self, process, talk):
        talk.drain()
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        err = process.stderr.read()
        for stream in (process.stdin, process.stdout, process.stderr):
            stream.close()
        return err.decode()

    def log_lines(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_bbsdev_callers_in_utf8_and_ibm437_type_bar_on_a_plain_line(self):
        # No line setting: the file alone says which terminal each caller has.
        callers = {
            "UTF-8": (b"b\xc3\xa4r\r", b"B\xc3\xa4R RELAY",
                      b"LULE\xc3\xa5 \xe2\x94\x80\xe2\x94\x80 SE", b"Thanks J\xc3\xbcrgen "),
            "IBM437": (b"b\x84r\r", b"B\x84R RELAY", b"LULE\x86 \xc4\xc4 SE",
                       b"Thanks J\x81rgen "),
        }
        for encoding, (typed, name, location, thanks) in callers.items():
            with self.subTest(encoding=encoding):
                if os.path.exists(self.log):
                    os.remove(self.log)
                drop = self.write("BBSDEV.DRP", bbsdev(encoding))
                process, talk = self.door(["-d", self.data, "--log", self.log], BBSDEV_DRP=drop)
                talk.expect(b"to Quit:")
                talk.send(b"n")
                talk.expect(b"> ")
                talk.send(typed)
                talk.expect(b"[Q] to Quit. ")
                talk.send(b"q")
                talk.expect(thanks)
                self.end(process, talk)
                self.assertIn(name, talk.received)
                self.assertIn(location, talk.received)
                if encoding == "UTF-8":
                    self.assertIn(b"\x0c\x1b[H\x1b[2J", talk.received, "a VT terminal's clear")
                else:
                    self.assertNotIn(b"\xc3", talk.received, "CP437 bytes only")
                log = self.log_lines()
                line = "standard I/O, UTF-8" if encoding == "UTF-8" else "standard I/O"
                self.assertRegex(log[0], " node 3: call from J\u00fcrgen B\u00e4r on " +
                                 re.escape(line) + CONFINED + "$")
                self.assertRegex(log[-1], " node 3: ended: quit$")

    def test_a_refused_bbsdev_file_says_why_and_the_door_does_not_run(self):
        drop = self.write("BBSDEV.DRP", bbsdev("ISO-8859-1"))
        process, talk = self.door(["-d", self.data], BBSDEV_DRP=drop)
        err = self.end(process, talk)
        self.assertIn(f'pathmere: {drop}: line 12 (character encoding) "ISO-8859-1": the door '
                      f"serves UTF-8 and IBM437 (CP437) terminals only\n", err)
        self.assertNotIn(b"to Quit:", talk.received)

    def test_an_explicit_line_beats_door32_comm_type_0(self):
        # WWIV on Linux writes comm type 0 whatever the caller's line.
        drop = self.write("door32.sys", door32(0, 0, node=4))
        data = self.write("three.bbs", NODELIST)
        process, talk = self.door([drop, "-d", data, "-l", "stdio,vt", "--log", self.log])
        name_search(talk)
        err = self.end(process, talk)
        told = (f'{drop}: comm type "0" on line 1 means local mode, but --line stdio,vt gives '
                f"the caller's line: the caller is served on COM1")
        self.assertIn(f"pathmere: node 4: {told}\n", err)
        log = self.log_lines()
        self.assertRegex(log[0], " node 4: call from Ilse Marlow on standard I/O, VT" + CONFINED + "$")
        self.assertTrue(log[1].endswith(" node 4: " + told), log)
        self.assertRegex(log[-1], " node 4: ended: quit$")

    def test_a_line_mistake_reaches_the_log(self):
        cases = [
            (["-n", "5", "--line", "bogus", "--log", self.log], {}),
            (["--line", "bogus", "-n", "5"], {"PATHMERE_LOG": self.log}),
        ]
        for arguments, settings in cases:
            with self.subTest(arguments=arguments):
                if os.path.exists(self.log):
                    os.remove(self.log)
                result = self.run_door(arguments, **settings)
                self.assertEqual(result.returncode, 2)
                told = "--line: 'bogus' is not stdio, fd:N, tcp-listen:HOST:PORT or a device path"
                self.assertTrue(result.stderr.startswith(f"pathmere: {told}\n".encode()))
                log = self.log_lines()
                self.assertEqual(len(log), 1, log)
                self.assertRegex(log[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 5: " + told + "$")

    def test_a_caller_who_hangs_up_at_the_time_limit_ran_out_of_time(self):
        drop = self.write("DORINFO1.DEF", door_info("COM1", minutes="0"))
        process, talk = self.door([drop, "-d", self.data, "--log", self.log])
        talk.expect(b"TIME LIMIT EXCEEDED")
        process.send_signal(signal.SIGHUP)  # the board hangs up while the door says so
        self.end(process, talk)
        self.assertRegex(self.log_lines()[-1], " ended: time used up$")


if __name__ == "__main__":
    unittest.main()
