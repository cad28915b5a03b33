#!/usr/bin/env python3
"""Writes the small seed files of fuzz_wav_open into fuzz/corpus/wav_open."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "wav_open")


def chunk(cid, body, size=None):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", len(body) if size is None else size) + body + pad


def fmt(tag=1, channels=2, bits=16, size=18):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, 44100, 44100 * align, align, bits)
    if size >= 18:
        body += struct.pack("<H", size - 18)
    return chunk(b"fmt ", (body + bytes(range(0xA0, 0xA0 + 32)))[:size])


def riff(chunks, form=b"WAVE", size=None):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


SAMPLES = bytes((i * 37) & 0xFF for i in range(40))
SEEDS = {
    "plain.wav": riff([fmt(), chunk(b"data", SAMPLES)]),
    "fmt16.wav": riff([fmt(size=16), chunk(b"data", SAMPLES)]),
    "extensible.wav": riff([fmt(tag=0xFFFE, size=40), chunk(b"data", SAMPLES)]),
    "eightbit.wav": riff([fmt(channels=1, bits=8), chunk(b"data", SAMPLES[:9])]),
    "list_odd.wav": riff([fmt(), chunk(b"LIST", b"abc"), chunk(b"data", SAMPLES)]),
    "data_first.wav": riff([chunk(b"data", SAMPLES), fmt()]),
    "unfinished.wav": riff([fmt(), chunk(b"data", SAMPLES, 0)], size=0),
    "long_claim.wav": riff([fmt(), chunk(b"data", SAMPLES, 0xFFFFFFFF)]),
    "bits24.wav": riff([fmt(bits=24), chunk(b"data", SAMPLES)]),
    "not_wave.wav": riff([fmt(), chunk(b"data", SAMPLES)], form=b"AVI "),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
