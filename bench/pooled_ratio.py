#!/usr/bin/env python3
"""Pools the hyperfine samples of several rounds and checks a ratio of medians.

usage: pooled_ratio.py BENCH MEASURED BASELINE LIMIT ROUND.json...

MEASURED and BASELINE are hyperfine command names. Prints both medians and
the ratio MEASURED/BASELINE; exits 1 when the ratio is above LIMIT.
"""
import json
import statistics
import sys


def main():
    bench, measured, baseline, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    samples = {}
    for path in sys.argv[5:]:
        with open(path) as f:
            for result in json.load(f)["results"]:
                samples.setdefault(result["command"], []).extend(result["times"])
    top = statistics.median(samples[measured])
    bottom = statistics.median(samples[baseline])
    ratio = top / bottom
    print(f"{bench}: {measured} median {top * 1e3:.3f} ms, "
          f"{baseline} median {bottom * 1e3:.3f} ms, ratio {ratio:.2f} (limit {limit}), "
          f"{len(samples[measured])} runs each")
    return 0 if ratio <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
