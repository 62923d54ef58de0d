#!/usr/bin/env python3
"""Writes a large made-up nodelist for the compiler benchmark: ENTRIES node
entries (zone, region, host, hub and node lines) in about 82 bytes a line, with
comments between the nets and a first line that states the right CRC. The same
arguments always give the same file.

usage: bench/make_big_nodelist.py [ENTRIES] > NODELIST
"""
import binascii
import random
import sys

WORDS = ["Amber", "Copper", "Silent", "Northern", "Crooked", "Velvet", "Iron", "Lantern",
         "Hollow", "Quiet", "Saffron", "Granite", "Willow", "Harbour", "Cobalt", "Ember",
         "Kettle", "Outpost", "Lighthouse", "Relay", "Archive", "Workshop", "Tavern", "Signal"]
TOWNS = ["Wrenford", "Ostmere", "Calloway_Bay", "Pellham", "Dunmarrow", "Brightwater",
         "Fallowmere", "Kestrel_Point", "Norhaven", "Elmsworth", "Quillby", "Harrowgate_Vale"]
REGIONS = ["ON", "BC", "NS", "QC", "MB", "NB", "AB", "SK"]
PEOPLE = ["Tavi", "Orla", "Brin", "Cass", "Dara", "Emrys", "Fenna", "Gideon", "Hale", "Ines",
          "Orrin", "Marlowe", "Castell", "Draycott", "Pennow", "Ashgrove", "Blythe", "Corvin"]
SPEEDS = ["300", "1200", "2400", "9600", "14400", "19200", "28800", "33600"]
FLAGS = ["CM", "XA", "V32B", "V42B", "MNP", "ZYX", "V34", "H16", "HST", "IBN", "ITN", "INA:x.y"]
KEYWORDS = [""] * 16 + ["Pvt", "Hold", "Down"]


def lines(entries, rng):
    count = 0

    def entry(keyword, number):
        nonlocal count
        count += 1
        phone = "-Unpublished-" if keyword == "Pvt" else \
            f"1-{rng.randint(200, 999)}-555-{rng.randint(0, 9999):04d}"
        return ",".join([keyword, str(number),
                         f"{rng.choice(WORDS)}_{rng.choice(WORDS)}",
                         f"{rng.choice(TOWNS)}_{rng.choice(REGIONS)}",
                         f"{rng.choice(PEOPLE)}_{rng.choice(PEOPLE)}", phone,
                         rng.choice(SPEEDS), ",".join(rng.sample(FLAGS, rng.randint(2, 4)))])

    zone = 0
    while count < entries:
        zone += 1
        yield ";"
        yield entry("Zone", zone)
        for region in range(zone * 10, zone * 10 + 10):
            yield entry("Region", region)
            for net in range(region * 100, region * 100 + 70):
                yield f";S Net {net}, a part of region {region}"
                yield entry("Host", net)
                for node in range(1, 240):
                    if count >= entries:
                        return
                    yield entry("Hub" if node % 20 == 1 else rng.choice(KEYWORDS), node)


def main():
    entries = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = random.Random(entries)
    body = "".join(text + "\r\n" for text in lines(entries, rng)).encode("ascii")
    header = f";A Benchmark Nodelist of {entries} entries -- Day number 001 : " \
             f"{binascii.crc_hqx(body, 0):05d}\r\n"
    sys.stdout.buffer.write(header.encode("ascii") + body + b"\x1a")


if __name__ == "__main__":
    main()
