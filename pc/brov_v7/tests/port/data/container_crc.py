# CRC word of a "[HEADER]" container, computed apart from the project's C++:
# reflected CRC-32 of polynomial 0xD8018001, initial value 0, no inversion,
# over the whole file with bytes 12-15 taken as zero. Prints it in hex.
import sys

POLY = 0xD8018001
TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ POLY if v & 1 else v >> 1
    TABLE.append(v)

with open(sys.argv[1], "rb") as f:
    data = bytearray(f.read())
data[12:16] = b"\0\0\0\0"
crc = 0
for b in data:
    crc = TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
print("%08X" % crc)
