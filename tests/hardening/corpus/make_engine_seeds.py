#!/usr/bin/env python3
"""Writes the hand-made seeds of the engine fuzzer (format: fuzz/engine_fuzzer.cpp)."""
import os, random, struct

here = os.path.dirname(os.path.abspath(__file__))
NAN, INF, NINF, ZERO, NZERO, ONE, MONE, TWO, OVER = range(9)
FLTMAX, NFLTMAX, DENORM = 14, 15, 11
grid = lambda x: 20 + round(x * (0xBF - 20))          # a value on the 0..1 grid
RATE = {44100: 20, 48000: 21, 96000: 23, 192000: 25, 768000: 27}


def block(op, params, rate, frames, samples):
    out = bytes([op]) + bytes(params) + bytes([rate]) + struct.pack('<h', frames)
    return out + bytes(samples)


def write(name, data):
    with open(os.path.join(here, 'engine', name), 'wb') as f:
        f.write(data)


rnd = random.Random(1)
defaults = [grid(0.5), grid(1.0), grid(1.0), grid(0.5)]
write('defaults-48k-float', bytes([0]) + block(0, defaults, RATE[48000], 64,
                                               [grid(rnd.random()) for _ in range(128)]))
write('nan-everything-double', bytes([2]) + block(1, [NAN] * 4, NAN, 16,
                                                  [rnd.choice([NAN, INF, NINF, DENORM, FLTMAX]) for _ in range(32)]))
write('empty-and-negative-blocks', bytes([0]) + block(0, defaults, ZERO, 0, [])
      + block(1, defaults, MONE, -5, []) + struct.pack('<B', 0) + bytes(defaults) + bytes([RATE[44100]])
      + struct.pack('<h', -32768) + block(0, defaults, RATE[44100], 8, [grid(0.25)] * 16))
write('huge-rate-float-max-in-place', bytes([0]) + block(2, [ONE, OVER, TWO, ONE], 9, 32,
                                                         [FLTMAX, NFLTMAX] * 32))
write('square-downrez-zero-long', bytes([3]) + block(0, [grid(0.9), grid(0.3), ZERO, grid(1.0)], RATE[192000],
                                                     2048, [0xC0] + [0] * 4 + [grid(rnd.random()) for _ in range(4095)]))
write('out-of-range-params-768k', bytes([0]) + block(1, [MONE, TWO, OVER, INF], RATE[768000], 256,
                                                     [grid(rnd.random()) for _ in range(512)]))
# Regression: a positive subnormal rate made overallScale 0 and the tick rate
# NaN, converted to int (undefined behaviour).
write('regression-subnormal-rate', bytes([0]) + block(0, defaults, DENORM, 4, [grid(0.5)] * 8))
