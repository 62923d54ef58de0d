#!/usr/bin/env python3
"""Replays years of a network's weeks through a board's weekly nodelist job, as
cron runs it, and prints what cron mailed each week.

Two boards get the same deliveries: one runs the README's crontab line
(pathmere-nodelist update), the other the weekly script the README had before
it (the baseline), with a sysop who does what its mail tells him as soon as
the mailer has delivered a full list. The network's lists are made up but
shaped like real ones (tests/e2e/weekly_lists.py): a dated first line with
the day number and CRC, zones, nets, hubs, nodes changing every week, and
nodediffs with A, C and D commands. The network has its own gaps (a week's
diff never published, a day's list published again with another CRC) and
rewords its title once; the mailer delivers in sessions that give their files
one date, some weeks late and so two at once, names every third week's files
in lower case, sends a full list every fourth week, resends old diffs, puts a
week's list and the last diff in the week's diff archive, and cuts off a
download now and then (sent whole the next week).

usage: bench/weekly_replay.py BUILD [--weeks N] [--seed S] [--all]
"""
import argparse
import datetime
import hashlib
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from weekly_lists import Network, fridays, nodediff  # noqa: E402

# The weekly script of the README before `update`, as it was written.
OLD_SCRIPT = r'''#!/bin/sh
set -eu
bin=@BIN@
bbs=@BBS@
list=$bbs/nodelist/NODELIST
data=$bbs/data/QNL_DAT.BBS
cd "$bbs/inbound"
diffs=$(ls -tr [Nn][Oo][Dd][Ee][Dd][Ii][Ff][Ff].* 2>/dev/null) || diffs=
if [ -n "$diffs" ]; then
  "$bin/pathmere-nodelist" apply -q "$list" $diffs -o "$list"
  mkdir -p "$bbs/nodelist/applied"
  mv $diffs "$bbs/nodelist/applied/"
fi
if [ ! -e "$data" ] || [ "$list" -nt "$data" ]; then
  "$bin/pathmere-nodelist" -q -o "$data" "$list"
fi
'''


def first_line(text):
    return text.split("\r\n", 1)[0]


def makes(diff):
    """The first line of the list a nodediff makes: the first line it adds."""
    lines = diff.split("\r\n")
    return next((lines[i + 1] for i, line in enumerate(lines[1:], 1) if line.startswith("A")),
                "")


def doy(date):
    return date.timetuple().tm_yday


class Replay:
    def __init__(self, build, weeks, seed):
        self.rng = random.Random(seed)
        self.compiler = os.path.join(os.path.abspath(build), "pathmere-nodelist")
        self.scratch = tempfile.mkdtemp(prefix="pathmere-replay-")
        self.network = Network(seed=seed, nets=40, nodes_per_net=60, title="Nodelist")
        self.dates = fridays(datetime.date(2021, 10, 22), weeks + 1)
        self.weeks = weeks
        self.label = {}   # first line -> "day ddd/yy", of every list published
        self.date_of = {}  # first line -> date
        self.text_of = {}  # first line -> text
        self.data_label = {}  # digest of a compiled data file -> label
        self.digest_of = {}  # first line -> digest of its data file
        self.delivered_lists = set()  # first lines of whole lists delivered
        self.delivered_diffs = []  # (from, makes)

    def path(self, board, *names):
        return os.path.join(self.scratch, board, *names)

    def publish(self, text, date, mark=""):
        first = first_line(text)
        self.label[first] = f"{doy(date):03d}/{date.year % 100:02d}{mark}"
        self.date_of[first] = date
        self.text_of[first] = text
        self.digest_of[first] = self.compiled(text)
        # A list published again may differ only in what the data file does not hold.
        self.data_label.setdefault(self.digest_of[first], self.label[first])
        return text

    def compiled(self, text):
        listed = os.path.join(self.scratch, "list.txt")
        made = os.path.join(self.scratch, "list.dat")
        with open(listed, "wb") as f:
            f.write(text.encode("latin-1"))
        subprocess.run([self.compiler, "-q", "-o", made, listed], check=True)
        with open(made, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def data_of(self, board):
        """The digest of a board's data file, and the label of its list."""
        try:
            with open(self.path(board, "data", "QNL_DAT.BBS"), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        except FileNotFoundError:
            return None, "none"
        return digest, self.data_label.get(digest, "?")

    def reachable(self):
        """The newest list that what was delivered so far can give."""
        known = set(self.delivered_lists)
        while True:
            new = {m for f, m in self.delivered_diffs if f in known and m not in known}
            if not new:
                break
            known |= new
        # Of two lists of one day, the one published again is the newer.
        return max(known, key=lambda first: (self.date_of[first], self.label[first][-1] == "'"))

    def deliver(self, session, when):
        """A mailer session: its files, every one dated `when`."""
        for _, _, knows in session:
            for known in knows:
                if known[0] == "list":
                    self.delivered_lists.add(known[1])
                else:
                    self.delivered_diffs.append(known[1:])
        for board in ("new", "old"):
            for name, content, _ in session:
                target = self.path(board, "inbound", name)
                with open(target, "wb") as f:
                    f.write(content)
                os.utime(target, (when, when))

    def zipped(self, members):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, text in members:
                archive.writestr(name, text.encode("latin-1"))
        return buffer.getvalue()

    def run_new(self):
        bbs = self.path("new")
        result = subprocess.run(
            ["/bin/sh", "-c", f"{self.compiler} update {bbs}/inbound -l {bbs}/nodelist/NODELIST "
                              f"-o {bbs}/data/QNL_DAT.BBS"],
            env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL, capture_output=True,
            text=True, start_new_session=True)
        return (result.stdout + result.stderr).strip()

    def run_old(self):
        result = subprocess.run([self.path("old", "bin", "nodelist-weekly")],
                                env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, start_new_session=True)
        return (result.stdout + result.stderr).strip()

    def old_sysop(self):
        """The README's remedy, done by the sysop once the mailer has delivered a
        full list: it over NODELIST, its date kept (unzip, cp -p), and the
        diffs it holds moved out of the inbound folder. True when he could act."""
        inbound = self.path("old", "inbound")
        best = None
        for name in os.listdir(inbound):
            full = os.path.join(inbound, name)
            if not os.path.isfile(full) or not name.upper().startswith("NODELIST"):
                continue
            try:
                with zipfile.ZipFile(full) as archive:
                    text = archive.read(archive.namelist()[0]).decode("latin-1")
            except zipfile.BadZipFile:
                continue
            first = first_line(text)
            if first in self.label and (best is None or self.date_of[first] > best[1]):
                best = (text, self.date_of[first], os.stat(full).st_mtime, name)
        if best is None:
            return False
        text, date, mtime, name = best
        kept = self.path("old", "nodelist", "NODELIST")
        with open(kept, "wb") as f:
            f.write(text.encode("latin-1"))
        os.utime(kept, (mtime, mtime))
        os.rename(os.path.join(inbound, name), self.path("old", "nodelist", name))
        for other in os.listdir(inbound):
            full = os.path.join(inbound, other)
            if not other.upper().startswith("NODEDIFF"):
                continue
            try:
                with zipfile.ZipFile(full) as archive:
                    texts = [archive.read(n).decode("latin-1") for n in archive.namelist()]
            except zipfile.BadZipFile:
                with open(full, "rb") as f:
                    texts = [f.read().decode("latin-1")]
            dates = [self.date_of.get(makes(t)) for t in texts]
            if all(d is not None and d <= date for d in dates):
                os.rename(full, self.path("old", "nodelist", "applied-by-hand-" + other))
        return True

    def run(self, show_all):
        rng = self.rng
        for board in ("new", "old"):
            for folder in ("inbound", "nodelist", "data", "bin"):
                os.makedirs(self.path(board, folder))
        with open(self.path("old", "bin", "nodelist-weekly"), "w") as f:
            f.write(OLD_SCRIPT.replace("@BIN@", os.path.dirname(self.compiler))
                    .replace("@BBS@", self.path("old")))
        os.chmod(self.path("old", "bin", "nodelist-weekly"), 0o755)

        renamed = self.weeks * 3 // 5
        lists = [self.publish(self.network.publish(self.dates[0]), self.dates[0])]
        for board in ("new", "old"):
            with open(self.path(board, "nodelist", "NODELIST"), "wb") as f:
                f.write(lists[0].encode("latin-1"))
        self.delivered_lists.add(first_line(lists[0]))
        self.delivered_diffs = []
        held = []  # a session the mailer holds until next week
        resend_truncated = None
        rows = []
        totals = {"new": [0, 0, 0, 0], "old": [0, 0, 0, 0]}  # mailed, stale, longest, now
        sysop_acts = 0
        max_behind = {"new": 0, "old": 0}
        for week in range(1, self.weeks + 1):
            date = self.dates[week]
            if week == renamed:
                self.network.title = "Othernet Nodelist"
            self.network.change(self.rng.randrange(4, 20))
            text = self.publish(self.network.publish(date), date)
            events = []
            diff = nodediff(lists[-1], text)
            gap = rng.random() < 0.04
            if gap:
                events.append("network skips the diff")
            republished = None
            if rng.random() < 0.03:
                self.network.change(1)
                republished = self.publish(self.network.publish(date), date, "'")
                events.append("list published again")
            lists.append(republished or text)
            newest_list = republished or text

            lower = week % 3 == 0
            name = (lambda n: n.lower() if lower else n)
            day = doy(date)
            session = []
            if not gap:
                if rng.random() < 0.05 and week > 1:
                    old_diff = nodediff(lists[-3] if week > 1 else lists[0], lists[-2])
                    members = [(name(f"NODELIST.{day:03d}"), newest_list),
                               (name(f"NODEDIFF.{doy(self.dates[week - 1]):03d}"), old_diff)]
                    session.append((name(f"NODEDIFF.Z{day % 100:02d}"), self.zipped(members),
                                    [("list", first_line(newest_list))]))
                    events.append("diff archive holds the list and last week's diff")
                else:
                    session.append((name(f"NODEDIFF.Z{day % 100:02d}"),
                                    self.zipped([(name(f"NODEDIFF.{day:03d}"), diff)]),
                                    [("diff", first_line(lists[-2]), first_line(text))]))
            if rng.random() < 0.05 and week > 10:
                old = rng.randrange(1, week - 1)
                session.append((f"NODEDIFF.{doy(self.dates[old]):03d}",
                                nodediff(lists[old - 1], lists[old]).encode("latin-1"), []))
                events.append(f"old diff of week {old} resent")
            if resend_truncated:
                session.append(resend_truncated)
                resend_truncated = None
            if week % 4 == 0:
                archive = self.zipped([(name(f"NODELIST.{day:03d}"), newest_list)])
                full_name = name(f"NODELIST.Z{day % 100:02d}")
                whole = (full_name, archive, [("list", first_line(newest_list))])
                if rng.random() < 0.1:
                    session.append((full_name, archive[:len(archive) * 2 // 3], []))
                    resend_truncated = whole
                    events.append("full list cut off (sent whole next week)")
                else:
                    session.append(whole)
                    events.append("full list")
            when = datetime.datetime.combine(date + datetime.timedelta(days=1),
                                             datetime.time(3)).timestamp()
            if rng.random() < 0.1 and session:
                held.extend(session)
                events.append("mailer late: delivered next week")
            else:
                if held:
                    events.append("two weeks in one session")
                self.deliver(held + session, when)
                held = []

            mails = {"new": self.run_new(), "old": self.run_old()}
            target = self.reachable()
            published = first_line(newest_list)
            row = [week, date.isoformat(), "; ".join(events)]
            acted = False
            for board in ("new", "old"):
                digest, at = self.data_of(board)
                at_reachable = digest == self.digest_of[target]
                mailed = bool(mails[board])
                t = totals[board]
                t[0] += mailed
                t[1] += not at_reachable
                t[3] = t[3] + 1 if not at_reachable else 0
                t[2] = max(t[2], t[3])
                at_first = next((f for f, d in self.digest_of.items() if d == digest), None)
                behind = (date - self.date_of[at_first]).days if at_first else 999
                max_behind[board] = max(max_behind[board], behind)
                row += [at, "" if at_reachable else "STALE", mails[board]]
            if mails["old"] and "error" in mails["old"] and self.old_sysop():
                sysop_acts += 1
                acted = True
            row.append("sysop mends" if acted else "")
            rows.append((row, self.label[target], self.label[published]))

        print(f"{self.weeks} weeks from {self.dates[1]} on, seed {self.seed}")
        print()
        print("| week | date | what came | reachable | update: data file | update mailed "
              "| old script: data file | old script mailed |")
        print("|---|---|---|---|---|---|---|---|")
        for row, target, published in rows:
            week, date, events, new_at, new_stale, new_mail, old_at, old_stale, old_mail, acted = row
            if not show_all and not (events or new_mail or old_mail or new_stale or old_stale):
                continue
            shorten = (lambda m: m.replace("pathmere-nodelist: ", "").replace("\n", " / ")
                       .replace(self.scratch, "")[:150])
            print(f"| {week} | {date} | {events} | {target} | {new_at} {new_stale} | "
                  f"{shorten(new_mail)} | {old_at} {old_stale} {acted} | {shorten(old_mail)} |")
        print()
        for board, name in (("new", "update (crontab line)"), ("old", "old weekly script")):
            mailed, stale, longest, _ = totals[board]
            print(f"{name}: mailed in {mailed} of {self.weeks} weeks; data file behind what "
                  f"was delivered in {stale} weeks (longest stretch {longest}); "
                  f"at most {max_behind[board]} days behind the date of the week")
        print(f"old script: the sysop mended it by hand {sysop_acts} times")
        shutil.rmtree(self.scratch)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--weeks", type=int, default=263)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--all", action="store_true", help="a row for every week")
    args = parser.parse_args()
    replay = Replay(args.build, args.weeks, args.seed)
    replay.seed = args.seed
    replay.run(args.all)


if __name__ == "__main__":
    main()
