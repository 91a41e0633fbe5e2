#!/usr/bin/env python3
"""Where a raw recording (signed 16-bit little-endian, mono) is loud.

Usage: sound_level.py <file.raw> <rate> [from-seconds]
Prints "<loud seconds> <first loud second> <last loud second>" for the part from
from-seconds on, in 10 ms steps (a step is loud when its root mean square passes 300);
"0 -1 -1" when nothing is loud.
"""

import array
import math
import sys


def main():
    path, rate = sys.argv[1], int(sys.argv[2])
    start = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 2 * 2])
    step = rate // 100
    loud, first, last = 0, -1.0, -1.0
    for at in range(int(start * rate) // step * step, len(samples) - step + 1, step):
        window = samples[at : at + step]
        if math.sqrt(sum(v * v for v in window) / step) > 300:
            loud += 1
            t = at / rate
            first = t if first < 0 else first
            last = t + step / rate
    print(f"{loud / 100:.2f} {first:.3f} {last:.3f}")


if __name__ == "__main__":
    main()
