"""Made-up weekly nodelists and nodediffs shaped like the ones networks publish:
a dated first line with the day number and the CRC, comments, a zone with its
regions, nets, hubs and nodes, some of them changing every week; and nodediffs
with A, C and D commands between two weeks' lists."""
import binascii
import datetime
import difflib
import random

WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]
WORDS = ["Amber", "Copper", "Quiet", "Cedar", "Drift", "Ember", "Harbour", "Lantern", "Willow",
         "Relay", "Depot", "Forge", "Loft", "Mill", "Beacon", "Signal", "Orchard", "Tavern"]
TOWNS = ["Wrenford", "Ostmere", "Pellham", "Dunmarrow", "Norhaven", "Quillby", "Saltcombe"]
FIRST = ["Tavi", "Orla", "Brin", "Cass", "Dara", "Emrys", "Fenna", "Gideon", "Hale", "Ines",
         "Jory", "Kell", "Lumi", "Maro", "Nell", "Oskar", "Perrin", "Quinn", "Rhea", "Soren"]
LAST = ["Orrin", "Marlowe", "Castell", "Draycott", "Pennow", "Ashgrove", "Blythe", "Corvin",
        "Elstow", "Farrow", "Greaves", "Holloway", "Ivers", "Jessop", "Lindell", "Morrow"]
FLAGS = ["CM", "XA", "V34", "IBN", "ITN", "INA:bbs.example", "MO", "XX"]


def first_line(title, date, crc):
    """';A Othernet Nodelist for Friday, June 12, 2026 -- Day number 163 : 12345'"""
    day = date.timetuple().tm_yday
    return (f";A {title} for {WEEKDAYS[date.weekday()]}, {MONTHS[date.month - 1]} {date.day}, "
            f"{date.year} -- Day number {day:03d} : {crc:05d}")


def published(title, date, lines):
    """A list as published: CR LF lines, the CRC of all but the first in the first, Ctrl-Z."""
    body = "".join(line + "\r\n" for line in lines)
    crc = binascii.crc_hqx(body.encode("latin-1"), 0)
    return first_line(title, date, crc) + "\r\n" + body + "\x1a"


def lines_of(text):
    return text.rstrip("\x1a").split("\r\n")[:-1]


def nodediff(old, new):
    """The nodediff that makes `new` from `old`: the old first line, then commands."""
    old_lines, new_lines = lines_of(old), lines_of(new)
    out = [old_lines[0]]
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old_lines, new_lines,
                                                        autojunk=False).get_opcodes():
        if tag == "equal":
            out.append(f"C{i2 - i1}")
            continue
        if i2 > i1:
            out.append(f"D{i2 - i1}")
        if j2 > j1:
            out.append(f"A{j2 - j1}")
            out.extend(new_lines[j1:j2])
    return "".join(line + "\r\n" for line in out) + "\x1a"


class Network:
    """One network's list, changed a little every week."""

    def __init__(self, seed=1, zone=1, nets=12, nodes_per_net=40, title="Othernet Nodelist"):
        self.rng = random.Random(seed)
        self.zone = zone
        self.title = title
        self.nets = {}
        for n in range(nets):
            net = 100 + 10 * n
            self.nets[net] = {i: self.node_line(i) for i in range(1, nodes_per_net + 1)}
        self.serial = 0

    def node_line(self, number):
        rng = self.rng
        keyword = "Hub" if number % 25 == 1 else ("Pvt" if rng.random() < 0.05 else "")
        name = f"{rng.choice(WORDS)}_{rng.choice(WORDS)}"
        phone = "-Unpublished-" if keyword == "Pvt" else f"1-555-{rng.randrange(1000, 9999)}"
        flags = ",".join(rng.sample(FLAGS, 3))
        sysop = f"{rng.choice(FIRST)}_{rng.choice(LAST)}"
        return (f"{keyword},{number},{name},{rng.choice(TOWNS)},{sysop},{phone},"
                f"{rng.choice([9600, 33600, 300])},{flags}")

    def change(self, count=8):
        """A week's changes: nodes changed, added and removed."""
        rng = self.rng
        for _ in range(count):
            net = rng.choice(list(self.nets))
            nodes = self.nets[net]
            roll = rng.random()
            if roll < 0.5 and nodes:
                # A node's speed and flags change; its name and sysop stay.
                number = rng.choice(list(nodes))
                fields = nodes[number].split(",")
                fields[6] = str(rng.choice([9600, 33600, 300]))
                nodes[number] = ",".join(fields[:7] + rng.sample(FLAGS, 3))
            elif roll < 0.8:
                number = max(nodes, default=0) + 1
                nodes[number] = self.node_line(number)
            elif len(nodes) > 2:
                del nodes[rng.choice(list(nodes)[1:])]

    def lines(self, date):
        lines = [";S", f";S  The {self.title} of {date.isoformat()}", ";S",
                 f"Zone,{self.zone},Othernet_Zone,Somewhere,Zone_Coordinator,1-555-0000,9600,CM"]
        for net, nodes in self.nets.items():
            keyword = "Region" if net % 100 == 0 else "Host"
            lines.append(f"{keyword},{net},Net_{net},{TOWNS[net % len(TOWNS)]},Host_{net},"
                         f"1-555-{net:04d},9600,CM")
            lines.extend(nodes[n] for n in sorted(nodes))
        return lines

    def publish(self, date, title=None):
        return published(title or self.title, date, self.lines(date))


def fridays(start, count):
    """`count` Fridays from `start` on."""
    date = start + datetime.timedelta(days=(4 - start.weekday()) % 7)
    return [date + datetime.timedelta(weeks=i) for i in range(count)]
