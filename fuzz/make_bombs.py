#!/usr/bin/env python3
"""Writes two small hostile archives into OUTDIR, for measuring read_backup_info:

deflate-bomb.vyr  about 1 MB; its manifest.json inflates to 1 GiB of spaces
                  (its directory tells the truth about the size)
bzip2-bomb.vyr    about 2 KB; its bzip2 manifest.json expands to 1.5 GiB and
                  the directory claims 1 TiB (ZIP64)
"""
import bz2
import struct
import sys
import zlib
from pathlib import Path

CHUNK = b" " * (1 << 20)


def compressed(compressor, total):
    out, crc = [], 0
    for _ in range(total // len(CHUNK)):
        out.append(compressor.compress(CHUNK))
        crc = zlib.crc32(CHUNK, crc)
    out.append(compressor.flush())
    return b"".join(out), crc


def archive(name, method, data, crc, usize):
    name = name.encode()
    zip64 = usize >= 0xFFFFFFFF
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, 0, method, 0, 0x21, crc,
                        len(data), 0xFFFFFFFF if zip64 else usize, len(name), 0) + name + data
    extra = struct.pack("<HHQ", 1, 8, usize) if zip64 else b""
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45 if zip64 else 20, 0, method, 0,
                          0x21, crc, len(data), 0xFFFFFFFF if zip64 else usize, len(name), len(extra),
                          0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    size = 1 << 30
    data, crc = compressed(zlib.compressobj(9, zlib.DEFLATED, -15), size)
    (out / "deflate-bomb.vyr").write_bytes(archive("manifest.json", 8, data, crc, size))
    data, crc = compressed(bz2.BZ2Compressor(9), 3 << 29)
    (out / "bzip2-bomb.vyr").write_bytes(archive("manifest.json", 12, data, crc, 1 << 40))
    for f in sorted(out.glob("*-bomb.vyr")):
        print(f"{f}: {f.stat().st_size} bytes")


if __name__ == "__main__":
    main()
