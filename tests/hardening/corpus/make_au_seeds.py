#!/usr/bin/env python3
"""Writes the hand-made seeds of the Audio Unit fuzzer (format: fuzz/au_fuzzer.cpp)."""
import os, struct

here = os.path.dirname(os.path.abspath(__file__))
grid = lambda x: 20 + round(x * (0xBF - 20))
# indices into the fuzzer's selector table
CANDO, VERSION, INIT, UNINIT, INFO, GET, SET, GETP, SETP, RESET, RENDER, SCHEDULE = range(12)


def call(sel, claim=0, body=b''): return bytes([0, sel, claim]) + body
def render_ok(frames_byte): return bytes([3, frames_byte, 1])
def set_param(pid, sel): return bytes([2, pid, sel])


def write(name, data):
    with open(os.path.join(here, 'au', name), 'wb') as f:
        f.write(data)


write('initialised-render', bytes([1 | 2 | (1 << 2)]) + render_ok(255) + set_param(1, 7) + render_ok(10)
      + set_param(2, 0) + render_ok(100) + call(RESET, body=bytes([0, 0])) + render_ok(1))
write('property-queries', bytes([1]) + b''.join(call(INFO, body=bytes([pid, 0, 0, 1, 1])) for pid in (0, 2, 3, 4, 8, 11, 12, 13, 14, 16, 20, 21, 23, 29))
      + b''.join(call(GET, body=bytes([64, pid, s, 0, 1, 1])) for pid in (3, 4, 8, 13, 20) for s in (0, 1, 2)))
write('uninitialised-render', bytes([0]) + render_ok(20) + call(RENDER, body=bytes([0x02]) + struct.pack('<H', 64)))
write('short-arguments', bytes([1 | 2]) + b''.join(call(sel, claim=201) for sel in range(12)))
write('schedule-and-state', bytes([1 | 2]) + call(SCHEDULE, body=bytes([2]) + bytes(64) + bytes([1]))
      + call(GET, body=bytes([128, 0, 0, 0, 1, 1])) + call(SET, body=bytes([16, 0, 0, 0, 1]) + bytes(16)) + render_ok(30))
