#!/usr/bin/env python3
"""Writes the hand-made seeds of the VST fuzzer (format: fuzz/vst_fuzzer.cpp)."""
import os, struct

here = os.path.dirname(os.path.abspath(__file__))
grid = lambda x: 20 + round(x * (0xBF - 20))
NAN, INF, MONE, TWO = 0, 1, 6, 7
TEXT_IN = {4, 27, 51}
TEXT_OUT = {5, 29, 6, 7, 8, 45, 47, 48, 70}
STRUCT = {13: 8, 23: 8, 33: 128, 34: 128, 56: 152, 66: 80, 25: 32}  # bytes the fuzzer fills


def dispatch(opcode, index=0, value=0, null=False, payload=b''):
    out = bytes([0, opcode]) + struct.pack('<bh', index, value) + bytes([0 if null else 1, grid(0.5)])
    if null or opcode in TEXT_OUT:
        return out
    if opcode in STRUCT:
        return out + bytes(STRUCT[opcode])
    if opcode in TEXT_IN:
        return out + bytes([len(payload) + 1]) + payload + b'\0'
    if opcode == 24:
        return out + bytes([len(payload)]) + payload
    return out + bytes([len(payload)]) + payload


def set_param(index, sel): return bytes([2]) + struct.pack('<b', index) + bytes([sel])
def get_param(index): return bytes([3]) + struct.pack('<b', index)
def process(kind, frames, how, samples): return bytes([kind]) + struct.pack('<h', frames) + bytes([how] + samples)
def set_chunk(data, preset=0): return bytes([6, len(data)]) + data + bytes([preset])


def write(name, data):
    with open(os.path.join(here, 'vst', name), 'wb') as f:
        f.write(data)


write('identity', bytes([1]) + b''.join(dispatch(op) for op in (45, 47, 48, 49, 35, 58, 52, 26, 44))
      + dispatch(51, payload=b'x2in2out') + dispatch(51, payload=b'plugAs') + dispatch(51, payload=b''))
write('parameter-texts', bytes([1]) + b''.join(dispatch(op, index=i) for op in (6, 7, 8) for i in range(-1, 6)))
write('chunks', bytes([1]) + dispatch(23) + set_chunk(struct.pack('<4f', 1.5, -0.25, 0.3, 2.0)) + dispatch(23, index=1)
      + b''.join(set_chunk(bytes(range(n))) for n in (0, 1, 15, 17, 20, 47)) + dispatch(24, value=16, payload=bytes(16)))
write('process-hostile-params', bytes([1]) + set_param(0, NAN) + set_param(1, TWO) + set_param(2, MONE)
      + set_param(3, INF) + process(4, 64, 0, [grid(0.3)] * 128) + process(5, 64, 1, [grid(0.7)] * 128)
      + process(4, 0, 2, []) + process(5, -3, 2, []) + bytes([7, 0]) + struct.pack('<h', -1) + process(4, 8, 0, [1] * 16))
write('host-without-version', bytes([0]))
write('null-pointers', bytes([3]) + b''.join(dispatch(op, null=True) for op in sorted(TEXT_IN | TEXT_OUT | set(STRUCT) | {24}))
      + get_param(4) + get_param(-1))
write('program-name', bytes([1]) + dispatch(4, payload=b'A program name of thirty chars') + dispatch(5) + dispatch(29))
# Regression: null channel arrays with no frames were dereferenced.
write('regression-null-channels-no-frames', bytes([1]) + process(4, 0, 2, []) + process(5, 0, 2, [])
      + process(4, -1, 3, []) + process(5, -32767, 2, []))
