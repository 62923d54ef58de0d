#!/usr/bin/env python3
"""The README's weekly cron script, taken from the README as written and run
as cron runs it (an empty environment but PATH=/usr/bin:/bin and HOME) over a
board's folders in a scratch folder, with made-up lists and nodediffs: the
set-up, a week of diffs named in either case, a week of none, and a diff that
fits no list, mended as the README tells the sysop."""
import binascii
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
import zipfile

from emulation import program, seconds

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")
COMPILER = program(os.environ.get("PATHMERE_COMPILER", "build/pathmere-nodelist"))
MARKER = "<!-- nodelist-weekly:"
# The two settings at the script's top that the README tells the sysop to set.
SETTINGS = {"bin": "/usr/local/bin", "bbs": "/bbs"}


def weekly_script():
    """The script between the README's marker and the end of its code block."""
    with open(README, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(MARKER))
    assert lines[start + 1] == "```sh", "the marker is followed by the script's code block"
    end = lines.index("```", start + 2)
    return "\n".join(lines[start + 2:end]) + "\n"


def nodelist(day, nodes):
    """A list as published: its first line states the CRC of the rest."""
    body = "".join(line + "\r\n" for line in ["Zone,1,Zone_One,Here,Sysop,1-555,9600"] + nodes)
    crc = binascii.crc_hqx(body.encode(), 0)
    return f";A Test list for day {day} : {crc:05d}\r\n{body}\x1a"


def nodediff(old, new):
    """A nodediff from `old` to `new`: every old line deleted, every new one added."""
    old_lines = old.rstrip("\x1a").split("\r\n")[:-1]
    new_lines = new.rstrip("\x1a").split("\r\n")[:-1]
    commands = [old_lines[0], f"D{len(old_lines)}", f"A{len(new_lines)}"] + new_lines
    return "".join(line + "\r\n" for line in commands)


def node(number, name):
    return f",{number},{name},Town,Sysop_{number},1-555-{number},9600"


WEEK_351 = nodelist(351, [node(1, "Amber_Relay"), node(2, "Brass_Depot")])
WEEK_358 = nodelist(358, [node(1, "Amber_Relay"), node(3, "Cedar_Mill")])
WEEK_365 = nodelist(365, [node(1, "Amber_Relay"), node(3, "Cedar_Mill"), node(4, "Drift_Loft")])
WEEK_007 = nodelist(7, [node(4, "Drift_Loft")])
WEEK_014 = nodelist(14, [node(4, "Drift_Loft"), node(5, "Ember_Forge")])


class WeeklyScript(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="pathmere-weekly-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.bbs = os.path.join(self.scratch, "bbs")
        for folder in ("bin", "inbound", "nodelist", "data"):
            os.makedirs(os.path.join(self.bbs, folder))
        script = weekly_script()
        # The sysop's two settings: the build's folder for the programs, the
        # scratch board for /bbs. Everything else runs as the README has it.
        for name, value in SETTINGS.items():
            line = f"{name}={value}\n"
            self.assertEqual(script.count(line), 1, f"the script sets {name} once: {line}")
            here = os.path.dirname(COMPILER) if name == "bin" else self.bbs
            script = script.replace(line, f"{name}={here}\n")
        self.script = os.path.join(self.bbs, "bin", "nodelist-weekly")
        with open(self.script, "w", encoding="utf-8") as f:
            f.write(script)
        # chmod +x, as the README says.
        os.chmod(self.script, os.stat(self.script).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        self.clock = time.time() - 86400

    def path(self, *names):
        return os.path.join(self.bbs, *names)

    def write(self, name, text):
        """A file put in the board's folders; those in inbound/ came a minute
        after each other, within the last day, as a mailer dates them."""
        with open(self.path(name), "wb") as f:
            f.write(text.encode("latin-1"))
        if name.startswith("inbound/"):
            self.arrived(name)

    def arrived(self, name):
        self.clock += 60
        os.utime(self.path(name), (self.clock, self.clock))

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    def run_weekly(self):
        """The script as cron runs it."""
        home = os.path.join(self.scratch, "home")
        os.makedirs(home, exist_ok=True)
        cron = {"PATH": "/usr/bin:/bin", "HOME": home, "SHELL": "/bin/sh", "LOGNAME": "bbs"}
        return subprocess.run([self.script], env=cron, cwd=home, capture_output=True, text=True,
                              timeout=seconds(60))

    def assertSilent(self, result):
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def assertDataFileOf(self, names, count):
        data = self.read("data", "QNL_DAT.BBS")
        self.assertEqual(len(data), count * 125)
        for name in names:
            self.assertIn(name.encode(), data)

    def test_set_up_then_diffs_in_either_case_then_a_week_without(self):
        self.write("nodelist/NODELIST", WEEK_351)
        self.assertSilent(self.run_weekly())
        self.assertDataFileOf(["Brass"], 3)

        # Two weeks' diffs: one as text named in lower case, the next in a ZIP
        # archive named in upper case, which sorts first by name; and a file
        # beside them that is neither.
        self.write("inbound/nodediff.358", nodediff(WEEK_351, WEEK_358))
        with zipfile.ZipFile(self.path("inbound", "NODEDIFF.Z65"), "w") as archive:
            archive.writestr("NODEDIFF.365", nodediff(WEEK_358, WEEK_365))
        self.arrived("inbound/NODEDIFF.Z65")
        self.write("inbound/FILES.BBS", "NODEDIFF.Z65  the week's nodediff\r\n")
        self.assertSilent(self.run_weekly())
        self.assertEqual(self.read("nodelist", "NODELIST"), WEEK_365.encode())
        self.assertDataFileOf(["Cedar", "Drift"], 4)
        self.assertEqual(sorted(os.listdir(self.path("nodelist", "applied"))),
                         ["NODEDIFF.Z65", "nodediff.358"])
        self.assertEqual(os.listdir(self.path("inbound")), ["FILES.BBS"])

        # No diffs: nothing is done, the data file is not made again.
        before = os.stat(self.path("data", "QNL_DAT.BBS"))
        self.assertSilent(self.run_weekly())
        after = os.stat(self.path("data", "QNL_DAT.BBS"))
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

    def test_a_diff_that_fits_no_list_is_mended_with_a_full_list(self):
        self.write("nodelist/NODELIST", WEEK_351)
        self.assertSilent(self.run_weekly())
        data = self.read("data", "QNL_DAT.BBS")

        # Day 358's diff never came: 365's fits no list, and 007's waits behind it.
        self.write("inbound/NODEDIFF.365", nodediff(WEEK_358, WEEK_365))
        self.write("inbound/NODEDIFF.007", nodediff(WEEK_365, WEEK_007))
        result = self.run_weekly()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("NODEDIFF.365:1: error: its first line is not the first line of",
                      result.stderr, "cron mails the diff and the line that failed")
        self.assertEqual(self.read("nodelist", "NODELIST"), WEEK_351.encode())
        self.assertEqual(self.read("data", "QNL_DAT.BBS"), data)
        self.assertEqual(sorted(os.listdir(self.path("inbound"))),
                         ["NODEDIFF.007", "NODEDIFF.365"])

        # The README's mend: the newest full list over NODELIST, the diffs it
        # holds already moved out; the next run applies the newer ones and
        # makes the data file.
        self.write("nodelist/NODELIST", WEEK_007)
        os.makedirs(self.path("nodelist", "applied"))
        for held in ("NODEDIFF.365", "NODEDIFF.007"):
            os.rename(self.path("inbound", held), self.path("nodelist", "applied", held))
        self.write("inbound/NODEDIFF.014", nodediff(WEEK_007, WEEK_014))
        self.assertSilent(self.run_weekly())
        self.assertEqual(self.read("nodelist", "NODELIST"), WEEK_014.encode())
        self.assertDataFileOf(["Drift", "Ember"], 3)
        self.assertEqual(os.listdir(self.path("inbound")), [])

        # A full list put in by hand with no diff behind it is made into the data file too.
        self.write("nodelist/NODELIST", WEEK_365)
        self.assertSilent(self.run_weekly())
        self.assertDataFileOf(["Cedar", "Drift"], 4)


if __name__ == "__main__":
    unittest.main()
