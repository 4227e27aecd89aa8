#!/usr/bin/env python3
"""Writes the seeds of version_block_fuzz: the version blocks of the fixture
products (compiled from tests/fixtures/*.rc with windres) plus a few damaged
ones. Run from anywhere; rewrites tests/fuzz/version_block-seeds/."""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
SEEDS = os.path.join(ROOT, "tests", "fuzz", "version_block-seeds")
RT_VERSION = 16


def version_blocks(res):
    """The data of every RT_VERSION resource of a .res file."""
    at = 0
    while at + 8 <= len(res):
        data_size, header_size = struct.unpack_from("<II", res, at)
        type_word = struct.unpack_from("<H", res, at + 8)[0]
        if type_word == 0xFFFF and struct.unpack_from("<H", res, at + 10)[0] == RT_VERSION:
            yield res[at + header_size: at + header_size + data_size]
        at += (header_size + data_size + 3) & ~3


def main():
    os.makedirs(SEEDS, exist_ok=True)
    for name in sorted(os.listdir(FIXTURES)):
        if not name.endswith(".rc"):
            continue
        with tempfile.TemporaryDirectory() as temp:
            out = os.path.join(temp, "out.res")
            subprocess.run(["i686-w64-mingw32-windres", "-O", "res", "-i", os.path.join(FIXTURES, name),
                            "-o", out], check=True)
            res = open(out, "rb").read()
        for block in version_blocks(res):
            stem = name[:-3]
            open(os.path.join(SEEDS, stem + ".bin"), "wb").write(block)
            # A cut block and one whose first string table claims more than the block holds.
            open(os.path.join(SEEDS, stem + "-cut.bin"), "wb").write(block[: len(block) * 2 // 3])
            at = block.find("StringFileInfo".encode("utf-16-le"))
            if at >= 0:
                table = at + 28 + 2
                while block[table:table + 2] == b"\0\0":
                    table += 2
                damaged = bytearray(block)
                struct.pack_into("<H", damaged, table, 0xFFFF)
                open(os.path.join(SEEDS, stem + "-long-table.bin"), "wb").write(bytes(damaged))
    return 0


if __name__ == "__main__":
    sys.exit(main())
