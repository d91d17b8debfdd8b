#!/usr/bin/env python3
"""Writes the hand-made seeds of the CLAP fuzzer (format: fuzz/clap_fuzzer.cpp)."""
import os, struct

here = os.path.dirname(os.path.abspath(__file__))
grid = lambda x: 20 + round(x * (0xBF - 20))
NAN, INF, TWO = 0, 1, 7
ACTIVATE, DEACTIVATE, SWITCH, RESET, PROCESS32, PROCESS64, FLUSH, PARAMS, SAVE, LOAD, QUERY, MAIN = range(12)


def text(s): return bytes([len(s)]) + s
def setup(flags, index=0, factory=None, plugin_id=None):
    out = bytes([flags])
    if flags & 2: out += text(factory)
    out += bytes([index])
    if flags & 8: out += text(plugin_id)
    return out
def activate(rate_index=1, max_frames=512): return bytes([ACTIVATE, rate_index]) + struct.pack('<H', max_frames)
def event(time, pid, sel, how=0): return bytes([how]) + struct.pack('<H', time) + bytes([pid, sel])
def events(*evs): return bytes([len(evs)]) + b''.join(evs)
def process(width, frames, how, evs=events(), sample=grid(0.75)):
    return bytes([PROCESS32 if width == 32 else PROCESS64]) + struct.pack('<h', frames) + bytes([how]) \
        + bytes([sample]) * (2 * max(frames, 0)) + evs
def stream(chunk=0, fail=None, over=False):
    how = chunk | (8 if fail is not None else 0) | (16 if over else 0)
    return bytes([how]) + (bytes([fail]) if fail is not None else b'')
def load(data, **kw): return bytes([LOAD]) + stream(**kw) + bytes([len(data)]) + data
def params(kind, pid, extra=b''): return bytes([PARAMS, pid, kind]) + extra


def write(name, data):
    os.makedirs(os.path.join(here, 'clap'), exist_ok=True)
    with open(os.path.join(here, 'clap', name), 'wb') as f:
        f.write(data)


busy = events(event(0, 0, grid(0.2)), event(300, 3, grid(0.9)), event(100, 1, NAN), event(9000, 2, grid(0.5)),
              event(5, 9, TWO), event(7, 3, grid(1.0), how=16 | 4), event(8, 3, grid(1.0), how=64 | 6))
write('activate-process-events', setup(1) + activate() + bytes([SWITCH, 1]) + process(32, 64, 0, busy)
      + process(64, 64, 1, busy) + bytes([RESET, MAIN]) + process(32, 1, 0, busy) + bytes([SWITCH, 0, DEACTIVATE]))
write('bad-buffers', setup(1) + activate(0) + b''.join(process(32, 16, how) for how in (2, 4, 8, 16, 32, 64))
      + process(64, 0, 128) + process(32, 0, 4 | 16, busy))
write('inactive', setup(0) + process(32, 32, 0, busy) + bytes([RESET, SWITCH, 1, MAIN]) + activate(5) + activate(1))
write('state', setup(1) + bytes([SAVE]) + stream() + bytes([SAVE]) + stream(chunk=1) + bytes([SAVE]) + stream(fail=4)
      + load(struct.pack('<4f', 0.1, 0.2, 0.3, 0.4)) + load(struct.pack('<4f', 1.5, -0.25, 0.3, 2.0), chunk=3)
      + load(bytes(15)) + load(bytes(20), fail=8) + load(bytes(16), over=True) + load(bytes(30), chunk=7)
      + load(struct.pack('<4I', 0x7fc00000, 0x7f800000, 0xff800000, 0x7f800001)))
write('parameter-queries', setup(1) + b''.join(params(k, p) + (bytes([grid(0.3)]) if k == 2 else b'')
                                               for k in (0, 1) for p in (0, 3, 4, 5))
      + params(2, 0, bytes([9, grid(0.3)])) + params(2, 1, bytes([0, NAN])) + params(2, 2, bytes([3, INF]))
      + params(3, 0, text(b'0.300000')) + params(3, 3, text(b' 1.5 ')) + params(3, 1, text(b'nan'))
      + bytes([QUERY, 0, QUERY, 2, 1, 1, QUERY, 3, QUERY, 4, QUERY, 5, QUERY, 0xF0]) + text(b'clap.thing')
      + bytes([FLUSH]) + busy + bytes([0]))
write('entry-refusals', setup(2 | 8, 1, factory=b'clap.plugin-factory', plugin_id=b'com.quorvane.velloran'))
write('old-host', setup(4))
write('no-host', setup(16 | 32))
