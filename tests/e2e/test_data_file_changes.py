#!/usr/bin/env python3
"""End-to-end tests: a data file that the board cuts, grows, writes anew or
replaces while the door waits at "More (Y/n)? " in the middle of a listing."""
import os
import re
import shutil
import tempfile
import unittest

from test_door import TIMEOUT, door_info, entry, piped_door

# Entries whose name is MATCH and their index; every other entry is filler.
# 19 fill the first page; the 20th, at entry 9000, asks "More (Y/n)? " with
# the door well into the file, where it reads ahead of its blocks.
FIRST_PAGE = list(range(19)) + [9000]


def nodelist(count, matches):
    wanted = set(matches)
    return b"".join(
        entry(1, 1, index, b"MATCH %05d" % index if index in wanted else b"FILLER", b"Town")
        for index in range(count))


def listed(received):
    return [int(number) for number in re.findall(rb"MATCH (\d{5})", received)]


class DataFileChangedDuringAListing(unittest.TestCase):
    def setUp(self):
        self.board = tempfile.mkdtemp(prefix="pathmere-e2e-")
        self.addCleanup(shutil.rmtree, self.board, True)
        with open(os.path.join(self.board, "DORINFO1.DEF"), "wb") as f:
            f.write(door_info("COM1"))
        self.data = os.path.join(self.board, "QNL_DAT.BBS")

    def call(self, data, change):
        """The entries listed by a NAME search for MATCH that the board's change
        meets at the page question, and the count the next search shows."""
        with open(self.data, "wb") as f:
            f.write(data)
        process, talk = piped_door(self.board)
        talk.expect(b"to Quit:")
        talk.send(b"n")
        talk.expect(b"> ")
        talk.send(b"match\r")
        talk.expect(b"More (Y/n)? ")
        change(self.data)
        talk.send(b"y")
        talk.expect(b"[Q] to Quit. ")
        found = listed(talk.received)
        talk.received = b""
        talk.send(b"\r")
        talk.expect(b"to Quit:")
        talk.send(b"\r")
        talk.expect(b"[Q] to Quit. ")
        talk.send(b"q")
        talk.drain()
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        process.stdin.close()
        process.stdout.close()
        count = re.search(rb"File contains (\d+) entries\.", talk.received)
        return found, int(count.group(1)) if count else None

    def test_the_rest_of_the_listing_reads_the_file_as_it_is_then(self):
        # 20,000 entries: 2.5 MB, more than the door reads ahead at once.
        matches = FIRST_PAGE + [10000, 14000, 19990]
        data = nodelist(20000, matches)
        written = nodelist(20000, FIRST_PAGE + [11000, 19000])
        replacement = nodelist(18000, FIRST_PAGE)
        # 400 entries, read whole at the first read; its 20th match is at 100.
        small_page = list(range(19)) + [100]
        small = nodelist(400, small_page + [300])

        def cut(entries):
            return lambda path: os.truncate(path, entries * 125)

        def append(path):
            with open(path, "ab") as f:
                f.write(nodelist(600, [410, 560])[400 * 125:])

        def write(path):
            with open(path, "wb") as f:
                f.write(written)

        def replace(path):
            with open(path + ".new", "wb") as f:
                f.write(replacement)
            os.replace(path + ".new", path)

        # name, the file, the change, the entries listed, the count of the next search
        cases = [
            ("cut", data, cut(12000), FIRST_PAGE + [10000], 12000),
            # The block of the 20th is read already: its other entries are examined.
            ("cut in the block being listed", data, cut(9050), FIRST_PAGE, 9050),
            # The search reads the blocks of the length it counted at the
            # start: the last of them also holds what was added after it.
            ("grown", small, append, small_page + [300, 410], 600),
            ("written anew", data, write, FIRST_PAGE + [11000, 19000], 20000),
            # The open file is read to its end; the next search opens the new one.
            ("replaced", data, replace, matches, 18000),
        ]
        for name, data, change, entries, count in cases:
            with self.subTest(change=name):
                self.assertEqual(self.call(data, change), (entries, count))


if __name__ == "__main__":
    unittest.main()
