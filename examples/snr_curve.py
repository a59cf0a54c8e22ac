#!/usr/bin/python3
"""The rate at which receiver 5 reads answers against the line's S/N: for each S/N, answers
synthesized with noise at that S/N (a new seed each), scanned, and counted as read when an answer
is complete, consistent and the number sent. Plots the curve with matplotlib.

    examples/snr_curve.py [--trials N] [--out snr_curve.png]
"""
import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import kalvar  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--trials", type=int, default=20, help="answers per S/N (default 20)")
parser.add_argument("--rate", type=int, default=8000, help="the line's rate in Hz (default 8000)")
parser.add_argument("--out", default="snr_curve.png", help="the picture (default snr_curve.png)")
args = parser.parse_args()

levels = [-6, -3, 0, 3, 6, 10, 15]
number, category = "2369168", "2"
rates = []
for snr in levels:
    read = 0
    for seed in range(1, args.trials + 1):
        line = kalvar.synthesize(number=number, category=category, rate=args.rate, seed=seed,
                                 devNoiseOn=1, devSnrDb=snr)
        answers = kalvar.scan(line, args.rate)
        read += any(a["complete"] and a["consistent"] and a["number"] == number for a in answers)
    rates.append(read / args.trials)
    print(f"S/N {snr:+3d} dB: {read}/{args.trials} read")

plt.plot(levels, rates, marker="o")
plt.xlabel("S/N (dB)")
plt.ylabel("answers read")
plt.ylim(-0.05, 1.05)
plt.grid(True)
plt.title(f"Receiver 5 at {args.rate} Hz, {args.trials} answers per S/N")
plt.savefig(args.out, dpi=80)
print(args.out)
