#!/usr/bin/env python3
"""Writes the hand-made seeds of the VST 3 fuzzer (format: fuzz/vst3_fuzzer.cpp)."""
import os, struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'vst3')
grid = lambda x: 20 + round(x * (0xBF - 20))
NAN = 0


def process(wide, frames8, queues, channels=(2, 2), null_changes=False):
    out = bytes([0, 0x80 if wide else 0x00, frames8])
    for side in range(2):
        for bus in range(2):
            n = channels[side] if bus == 0 else 0
            out += bytes([n, 0])
            for _ in range(n):
                out += bytes([0x40]) + bytes(grid((i % 17) / 16) for i in range(frames8 * 8))
    out += bytes([len(queues)])
    for pid, points in queues:
        out += bytes([pid, len(points)])
        for offset, value in points:
            out += bytes([0x10]) + struct.pack('<i', offset)  # the offset as raw bits
            out += bytes([value])
    out += bytes([1, 1, 0x40, 0x40, 0x10 if null_changes else 0x40])
    return out


def set_state(data, controller=False, chunk=8, fail=0):
    return bytes([1, 1 if controller else 0, len(data)]) + data + bytes([chunk, fail])


def floats(*values): return b''.join(struct.pack('<f', v) for v in values)


seeds = {
    'process-32-queues': bytes([1]) + process(False, 0x10, [(0, [(0, grid(0.9)), (300, grid(0.2))]),
                                                            (3, [(200, grid(1.0)), (100, NAN)]),
                                                            (6, [(5, grid(0.5))])]),
    'process-64-bypass': bytes([1]) + process(True, 0x10, [(4, [(64, grid(1.0))])]) +
                         process(True, 0x10, [(4, [(0, grid(0.0))])]),
    'process-mono-out': bytes([1]) + process(False, 0x10, [], channels=(2, 1)),
    'process-no-start': bytes([0]) + process(False, 0x10, [(1, [(4000, grid(0.3))])]),
    'states': bytes([1]) + set_state(floats(0.1, 0.2, 0.3, 0.4, 1.0)) + set_state(floats(0.5) * 3 + b'\x00') +
              set_state(floats(float('nan'), 2.0, -1.0, 0.5), controller=True, chunk=1) +
              set_state(floats(0.5, 0.5, 0.5, 0.5, 0.5), chunk=3, fail=0x90) + bytes([2, 8, 0, 0, 0x90]),
    'texts': bytes([1, 6, 0, grid(0.5), 6, 4, grid(1.0), 7, 8]) + b'0.250000' + bytes([0, 7, 3]) + b'Off' +
             bytes([4, 7, NAN, 5, 0xFF]) + b'\xff\xff\xff\xff',
    'setup-and-lifecycle': bytes([1, 8, NAN, 0x80, 0, 0, 0, 0, 0, 0, 9, 1, 0, 9, 0, 1, 8, grid(0.5), 0, 1,
                                  0xFF, 0xFF, 0xFF, 0x7F]) + process(False, 0x10, []),
    'arrangements-and-queries': bytes([1, 10, 1, 1, 0x40, 0x40, 0, 0, 10, 2, 0, 0xFF]) + b'\x01' * 8 +
                                bytes([0, 0, 11]) + bytes(16) + bytes([0, 1, 0]),
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
