#!/usr/bin/env python3
"""Reads a dBase III table the way another program would and prints it.

Usage: dbf_reader.py TABLE

Output, one item a line:
  table records=N header=H record=R
  field NAME TYPE LENGTH DECIMALS       (for each field)
  row FLAG|FIELD|FIELD...               (for each record, fields as stored)

Field bytes are printed unchanged (they are Windows-1250). Any departure from
the dBase III layout goes to stderr with exit status 1.
"""
import struct
import sys


def fail(why):
    sys.stderr.write("dbf_reader: %s\n" % why)
    sys.exit(1)


def main():
    if len(sys.argv) != 2:
        fail("usage: dbf_reader.py TABLE")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if len(data) < 32:
        fail("shorter than a header")

    version, yy, mm, dd, count, header_len, record_len = struct.unpack_from("<BBBBIHH", data, 0)
    if version != 0x03:
        fail("version byte 0x%02X, not 0x03" % version)
    if not (1 <= mm <= 12 and 1 <= dd <= 31):
        fail("last-update date %d-%d-%d is not a date" % (1900 + yy, mm, dd))

    fields = []
    pos = 32
    while data[pos:pos + 1] != b"\x0d":
        if pos + 32 > len(data):
            fail("field descriptors run past the file")
        raw_name, ftype, length, decimals = struct.unpack_from("<11sc4xBB14x", data, pos)
        name = raw_name.split(b"\0", 1)[0]
        if not name or len(name) > 10:
            fail("bad field name %r" % raw_name)
        fields.append((name, ftype, length, decimals))
        pos += 32
    if not fields:
        fail("no fields")
    if header_len != pos + 1:
        fail("header length %d, descriptors end at %d" % (header_len, pos + 1))
    if record_len != 1 + sum(f[2] for f in fields):
        fail("record length %d does not match the fields" % record_len)
    end = header_len + count * record_len
    if len(data) != end + 1 or data[end:end + 1] != b"\x1a":
        fail("expected %d records and the 0x1A marker, file is %d bytes" % (count, len(data)))

    out = sys.stdout.buffer
    out.write(b"table records=%d header=%d record=%d\n" % (count, header_len, record_len))
    for name, ftype, length, decimals in fields:
        out.write(b"field %s %s %d %d\n" % (name, ftype, length, decimals))
    for i in range(count):
        record = data[header_len + i * record_len:header_len + (i + 1) * record_len]
        if record[:1] not in (b" ", b"*"):
            fail("record %d has deletion flag %r" % (i + 1, record[:1]))
        parts = [record[:1]]
        at = 1
        for _, _, length, _ in fields:
            parts.append(record[at:at + length])
            at += length
        out.write(b"row " + b"|".join(parts) + b"\n")


if __name__ == "__main__":
    main()
