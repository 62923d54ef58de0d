#!/usr/bin/env python3
"""The README's crontab line for the weekly nodelist job, taken from the README
as written and run as cron runs it (sh -c, an empty environment but
PATH=/usr/bin:/bin, no terminal) over a board's folders in a scratch folder,
week after week, with lists and nodediffs shaped like a network's. What cron
would mail is what the job prints."""
import datetime
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from emulation import program, seconds
from weekly_lists import Network, fridays, nodediff

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")
COMPILER = program(os.environ.get("PATHMERE_COMPILER", "build/pathmere-nodelist"))
MARKER = "<!-- nodelist-weekly:"
INSTALLED = "/usr/local/bin/pathmere-nodelist"


def crontab_line():
    """The first indented line after the README's marker, cron's five fields and all."""
    with open(README, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(MARKER))
    return next(line.strip() for line in lines[start + 1:] if line.startswith("    "))


def day(date):
    return f"day {date.timetuple().tm_yday:03d}"


class Weeks:
    """A network's lists for `count` Fridays, its title reworded from week
    `renamed` on, and the nodediff from each to the next."""

    def __init__(self, count, renamed=None, seed=7):
        network = Network(seed=seed, title="Nodelist")
        self.dates = fridays(datetime.date(2026, 3, 6), count)
        self.lists = []
        for i, date in enumerate(self.dates):
            if renamed is not None and i >= renamed:
                network.title = "Othernet Nodelist"
            self.lists.append(network.publish(date))
            network.change()
        self.diffs = [None] + [nodediff(a, b) for a, b in zip(self.lists, self.lists[1:])]

    def crc(self, week):
        return self.lists[week].split("\r\n", 1)[0].rsplit(": ", 1)[1]


class WeeklyUpdate(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="pathmere-weekly-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.bbs = os.path.join(self.scratch, "bbs")
        for folder in ("inbound", "nodelist", "data"):
            os.makedirs(os.path.join(self.bbs, folder))
        line = crontab_line()
        fields = line.split(None, 5)
        self.assertEqual(len(fields), 6, f"five time fields, then the command: {line}")
        self.assertIn(INSTALLED, fields[5])
        # The sysop's paths: the build's program, the scratch board for /bbs.
        self.command = fields[5].replace(INSTALLED, COMPILER).replace("/bbs/", self.bbs + "/")
        self.clock = 1_780_000_000

    def path(self, *names):
        return os.path.join(self.bbs, *names)

    def deliver(self, name, text, mtime=None):
        """A file the mailer puts in inbound/, a minute after the last one
        unless it keeps the sender's date, `mtime`."""
        with open(self.path("inbound", name), "wb") as f:
            f.write(text.encode("latin-1"))
        self.dated(name, mtime)

    def deliver_zip(self, name, members, mtime=None):
        with zipfile.ZipFile(self.path("inbound", name), "w", zipfile.ZIP_DEFLATED) as archive:
            for member, text in members:
                archive.writestr(member, text.encode("latin-1"))
        self.dated(name, mtime)

    def dated(self, name, mtime):
        self.clock += 60
        when = self.clock if mtime is None else mtime
        os.utime(self.path("inbound", name), (when, when))

    def keep(self, text):
        """The sysop's first list, copied in with `cp -p`: an old date."""
        with open(self.path("nodelist", "NODELIST"), "wb") as f:
            f.write(text.encode("latin-1"))
        os.utime(self.path("nodelist", "NODELIST"), (1_600_000_000, 1_600_000_000))

    def cron(self):
        """The line as cron runs it; what it would mail."""
        result = subprocess.run(["/bin/sh", "-c", self.command], env={"PATH": "/usr/bin:/bin"},
                                cwd=self.scratch, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=seconds(60), start_new_session=True)
        return result.stdout + result.stderr

    def data_of(self, text):
        """What the compiler makes of a list."""
        listed = os.path.join(self.scratch, "expected.txt")
        made = os.path.join(self.scratch, "expected.dat")
        with open(listed, "wb") as f:
            f.write(text.encode("latin-1"))
        subprocess.run([COMPILER, "-q", "-o", made, listed], check=True)
        with open(made, "rb") as f:
            return f.read()

    def assertBoardAt(self, text):
        with open(self.path("data", "QNL_DAT.BBS"), "rb") as f:
            self.assertEqual(f.read(), self.data_of(text), "the data file is of that list")
        with open(self.path("nodelist", "NODELIST"), "rb") as f:
            self.assertEqual(f.read(), text.encode("latin-1"), "that list kept for next week")

    def inbound(self):
        return sorted(name for name in os.listdir(self.path("inbound")) if name != "used")

    def used(self):
        return sorted(os.listdir(self.path("inbound", "used")))

    def test_a_board_s_weeks(self):
        weeks = Weeks(11, renamed=5)
        self.keep(weeks.lists[0])
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[0])

        # Two weeks' diffs written in one mailer session: equal dates, and the
        # newer one sorts first by name.
        self.deliver("NODEDIFF.A02", weeks.diffs[2], mtime=self.clock)
        self.deliver("NODEDIFF.B01", weeks.diffs[1], mtime=self.clock)
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[2])
        self.assertEqual(self.used(), ["NODEDIFF.A02", "NODEDIFF.B01"])

        # A full list, lower case, that kept its date: older than the data file.
        self.deliver("nodelist.003", weeks.lists[3], mtime=1_600_000_000)
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[3])

        # The week's "diff" archive holds the next list and the last diff.
        self.deliver_zip("NODEDIFF.Z04", [("NODELIST.004", weeks.lists[4]),
                                          ("NODEDIFF.003", weeks.diffs[3])])
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[4])

        # The title is reworded from this week on; an old diff is resent.
        self.deliver("NODEDIFF.005", weeks.diffs[5])
        self.deliver("nodediff.r01", weeks.diffs[1])
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[5])
        self.assertIn("nodediff.r01", self.used())

        # A week without news writes nothing.
        before = os.stat(self.path("data", "QNL_DAT.BBS"))
        self.assertEqual(self.cron(), "")
        after = os.stat(self.path("data", "QNL_DAT.BBS"))
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

        # The network skipped day 6's diff: one line says what is had and needed.
        self.deliver("NODEDIFF.007", weeks.diffs[7])
        self.assertEqual(self.cron(),
                         f"pathmere-nodelist: have {day(weeks.dates[5])} (CRC {weeks.crc(5)}); "
                         f"need a nodediff made from it, or a full list of {day(weeks.dates[6])} "
                         "or later\n")
        self.assertBoardAt(weeks.lists[5])
        self.assertEqual(self.inbound(), ["NODEDIFF.007"])

        # A full list delivered next week mends it, and the waiting diff is past.
        self.deliver_zip("NODELIST.Z08", [("NODELIST.008", weeks.lists[8])])
        self.deliver("NODEDIFF.008", weeks.diffs[8])
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[8])
        self.assertEqual(self.inbound(), [])

        # A download cut off: named, and the board stays at what it has.
        cut = weeks.lists[9][:len(weeks.lists[9]) * 2 // 3]
        self.deliver("NODELIST.009", cut)
        mail = self.cron()
        self.assertEqual(mail, "pathmere-nodelist: NODELIST.009: cut off in its last line (a "
                         "broken transfer): fetch it again\n"
                         f"pathmere-nodelist: have {day(weeks.dates[8])} (CRC {weeks.crc(8)}); "
                         f"need a nodediff made from it, or a full list of {day(weeks.dates[9])} "
                         "or later\n")
        self.assertBoardAt(weeks.lists[8])
        self.deliver("NODELIST.010", weeks.lists[10])
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[10])
        self.assertEqual(self.inbound(), [])

    def test_a_first_run_with_a_diff_that_does_not_fit(self):
        weeks = Weeks(3)
        self.keep(weeks.lists[0])
        self.deliver("NODEDIFF.002", weeks.diffs[2])
        other = Network(seed=9, zone=21, title="Othernet Nodelist")
        before = other.publish(weeks.dates[0])
        other.change()
        self.deliver("OTHERNET.D02", nodediff(before, other.publish(weeks.dates[1])))
        self.deliver("FILES.BBS", "NODEDIFF.002  the week's nodediff\r\n")
        self.assertEqual(self.cron(),
                         "pathmere-nodelist: OTHERNET.D02: a nodediff of another network (none of "
                         "its zones or systems are the list's)\n"
                         f"pathmere-nodelist: have {day(weeks.dates[0])} (CRC {weeks.crc(0)}); "
                         f"need a nodediff made from it, or a full list of {day(weeks.dates[1])} "
                         "or later\n")
        self.assertBoardAt(weeks.lists[0])
        self.assertEqual(self.inbound(), ["FILES.BBS", "NODEDIFF.002", "OTHERNET.D02"])

    def test_a_first_run_on_a_list_that_came_in(self):
        weeks = Weeks(2)
        self.deliver_zip("nodelist.z01", [("FILE_ID.DIZ", "The week's list\r\n"),
                                          ("nodelist.001", weeks.lists[1])])
        self.assertEqual(self.cron(), "")
        self.assertBoardAt(weeks.lists[1])
        self.assertEqual(self.used(), ["nodelist.z01"])


if __name__ == "__main__":
    unittest.main()
