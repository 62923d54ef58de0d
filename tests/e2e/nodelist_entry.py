"""The data file's 125-byte entry, packed as src/nodelist/entry.h lays it
out, for the end-to-end tests and the benchmarks."""
import struct

ENTRY_SIZE = 125


def entry(zone, net, node, name, location=b"", phone=b"", baud=9600):
    data = bytearray(ENTRY_SIZE)
    struct.pack_into("<hhh", data, 1, zone, net, node)
    data[8:8 + len(name[:20])] = name[:20]
    data[29:29 + len(location[:40])] = location[:40]
    data[70:70 + len(phone[:40])] = phone[:40]
    struct.pack_into("<h", data, 121, baud)
    return bytes(data)
