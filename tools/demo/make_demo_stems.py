#!/usr/bin/python3
"""Synthesises the demo song "Call Back": four stems of about 30 seconds.

Each stem has its own musical content so that moving it on the stage is clearly audible:
  Lead Vocals.flac        mono, 48 kHz: a sung-like melody (glottal pulses through vowel formants)
  Adlibs.flac             mono, 44.1 kHz: short high answers with pitch glides
  Backing Vocals R.flac   stereo, 48 kHz: "oo" chord pads
  Beat.flac               stereo, 44.1 kHz: kick, snare, hats and a sub bass line

The output is deterministic for a given numpy version; the committed files are the reference and
their sizes and digests are read from the files themselves at build time.
usage: make_demo_stems.py OUTPUT_FOLDER
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile
from scipy.signal import lfilter

BPM = 96.0
BEAT = 60.0 / BPM
BARS = 12
LENGTH = BARS * 4 * BEAT  # 30 s

# A minor: Am F C G, one chord per bar.
CHORDS = [[57, 60, 64], [53, 57, 60], [48, 52, 55], [55, 59, 62]]
ROOTS = [45, 41, 36, 43]

VOWELS = {  # formant frequencies (Hz) and bandwidths
    "a": ([800, 1150, 2900], [80, 90, 120]),
    "o": ([450, 800, 2830], [70, 80, 100]),
    "u": ([325, 700, 2530], [50, 60, 170]),
    "e": ([400, 1600, 2700], [60, 80, 120]),
    "i": ([300, 2200, 3000], [50, 90, 120]),
}


def midi_hz(n):
    return 440.0 * 2.0 ** ((n - 69) / 12.0)


def resonator(x, f, bw, sr):
    r = np.exp(-np.pi * bw / sr)
    c = 2 * r * np.cos(2 * np.pi * f / sr)
    return lfilter([1 - r], [1, -c, r * r], x)


def glottal(freq, sr):
    """Band-limited pulse train following a per-sample frequency curve."""
    phase = np.cumsum(freq / sr)
    out = np.zeros_like(freq)
    nyq = sr / 2
    for k in range(1, 40):
        mask = (k * freq) < nyq * 0.9
        out += mask * np.sin(2 * np.pi * k * phase) / (k ** 1.2)
    return out


def sung_note(pitch_curve, vowel, sr, rng, breath=0.03):
    src = glottal(pitch_curve, sr) + breath * rng.standard_normal(len(pitch_curve))
    fs, bws = VOWELS[vowel]
    y = sum(resonator(src, f, b, sr) * g for f, b, g in zip(fs, bws, (1.0, 0.6, 0.25)))
    return y


def envelope(n, sr, attack=0.04, release=0.12):
    env = np.ones(n)
    a = min(n, int(attack * sr))
    r = min(n - a, int(release * sr))
    if a:
        env[:a] = np.linspace(0, 1, a)
    if r:
        env[n - r:] = np.linspace(1, 0, r)
    return env


def place(buf, start, sig):
    s = int(start)
    e = min(len(buf), s + len(sig))
    if e > s:
        buf[s:e] += sig[: e - s]


def lead(sr, rng):
    out = np.zeros(int(LENGTH * sr))
    # (bar, beat offset, length in beats, midi note, vowel)
    phrase = [(0, 0.5, 1.0, 69, "a"), (0, 1.5, 0.5, 72, "o"), (0, 2.0, 1.5, 71, "a"),
              (1, 0.0, 1.0, 69, "e"), (1, 1.0, 2.5, 65, "o"),
              (2, 0.5, 1.0, 67, "a"), (2, 1.5, 0.5, 69, "i"), (2, 2.0, 1.5, 72, "a"),
              (3, 0.0, 1.5, 74, "o"), (3, 1.5, 2.0, 71, "u")]
    for rep in range(3):
        for bar, off, dur, note, vowel in phrase:
            t0 = ((rep * 4 + bar) * 4 + off) * BEAT
            n = int(dur * BEAT * sr)
            t = np.arange(n) / sr
            vib = 1 + 0.006 * np.sin(2 * np.pi * 5.5 * t) * np.clip(t / 0.3, 0, 1)
            scoop = 1 - 0.03 * np.exp(-t / 0.05)
            f = midi_hz(note + (rep == 2) * 0) * vib * scoop
            place(out, t0 * sr, sung_note(f, vowel, sr, rng) * envelope(n, sr))
    return out


def adlibs(sr, rng):
    out = np.zeros(int(LENGTH * sr))
    for bar in range(1, BARS, 2):
        t0 = (bar * 4 + 3.0) * BEAT
        n = int(0.9 * BEAT * sr)
        t = np.arange(n) / sr
        start, end = (81, 76) if bar % 4 == 1 else (76, 84)
        f = midi_hz(start + (end - start) * np.clip(t / (0.7 * BEAT), 0, 1))
        place(out, t0 * sr, sung_note(f, "o" if bar % 4 == 1 else "e", sr, rng, 0.06) * envelope(n, sr, 0.02, 0.25))
    return out


def backing(sr, rng):
    n_total = int(LENGTH * sr)
    left = np.zeros(n_total)
    right = np.zeros(n_total)
    for bar in range(BARS):
        chord = CHORDS[bar % 4]
        n = int(4 * BEAT * sr)
        t = np.arange(n) / sr
        for i, note in enumerate(chord):
            detune = 1 + 0.002 * (i - 1)
            f = midi_hz(note + 12) * detune * (1 + 0.004 * np.sin(2 * np.pi * (4.8 + i * 0.3) * t))
            v = sung_note(f, "u", sr, rng, 0.02) * envelope(n, sr, 0.35, 0.5)
            pan = 0.3 + 0.2 * i
            place(left, bar * 4 * BEAT * sr, v * (1 - pan))
            place(right, bar * 4 * BEAT * sr, v * pan)
    return np.stack([left, right], axis=1)


def beat(sr, rng):
    n_total = int(LENGTH * sr)
    left = np.zeros(n_total)
    right = np.zeros(n_total)
    step = BEAT / 4
    kick_n = int(0.35 * sr)
    t = np.arange(kick_n) / sr
    kick = np.sin(2 * np.pi * np.cumsum(45 + 110 * np.exp(-t / 0.04)) / sr) * np.exp(-t / 0.12)
    snare_n = int(0.25 * sr)
    t = np.arange(snare_n) / sr
    snare_noise = lfilter([1, -1], [1], rng.standard_normal(snare_n)) * np.exp(-t / 0.06) * 0.35
    snare = snare_noise + 0.5 * np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.05)
    hat_n = int(0.06 * sr)
    t = np.arange(hat_n) / sr
    hat_src = rng.standard_normal(hat_n)
    hat = lfilter([1, -2, 1], [1], hat_src) * np.exp(-t / 0.015) * 0.08
    for s in range(BARS * 16):
        t0 = s * step * sr
        pos = s % 16
        if pos in (0, 7, 10):
            place(left, t0, kick * 0.9)
            place(right, t0, kick * 0.9)
        if pos in (4, 12):
            place(left, t0, snare * 0.8)
            place(right, t0, snare * 0.7)
        if pos % 2 == 0 or pos in (11, 15):
            accent = 1.0 if pos % 4 == 2 else 0.6
            place(left, t0, hat * accent * 0.6)
            place(right, t0, hat * accent)
    # Sub bass following the chord roots in eighths.
    for bar in range(BARS):
        root = ROOTS[bar % 4]
        for e in (0, 3, 6):
            n = int(1.4 * BEAT / 2 * sr)
            t = np.arange(n) / sr
            f = midi_hz(root)
            saw = 2 * ((f * t) % 1.0) - 1
            b = lfilter([0.02], [1, -0.98], saw) * 6 * envelope(n, sr, 0.005, 0.08)
            place(left, (bar * 4 + e / 2) * BEAT * sr, b)
            place(right, (bar * 4 + e / 2) * BEAT * sr, b)
    return np.stack([left, right], axis=1)


def write_flac(path, data, sr):
    peak = np.max(np.abs(data))
    # Each stem peaks at -9 dBFS, so the placed mix of all four stays below full scale.
    data = data / peak * 0.355 if peak > 0 else data
    fade = int(0.01 * sr)
    ramp = np.linspace(0, 1, fade)
    if data.ndim == 1:
        data[:fade] *= ramp
        data[-fade:] *= ramp[::-1]
    else:
        data[:fade] *= ramp[:, None]
        data[-fade:] *= ramp[::-1, None]
    pcm = np.round(data * 32767).astype(np.int16)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "stem.wav")
        wavfile.write(wav, sr, pcm)
        subprocess.run(["flac", "--silent", "--force", "-8", "--no-padding", "-o", path, wav], check=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261216)
    write_flac(os.path.join(out, "Lead Vocals.flac"), lead(48000, rng), 48000)
    write_flac(os.path.join(out, "Adlibs.flac"), adlibs(44100, rng), 44100)
    write_flac(os.path.join(out, "Backing Vocals R.flac"), backing(48000, rng), 48000)
    write_flac(os.path.join(out, "Beat.flac"), beat(44100, rng), 44100)


if __name__ == "__main__":
    main()
