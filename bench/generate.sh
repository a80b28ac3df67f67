#!/bin/sh
# Cost of `pelmox generate view` against the tool's start-up.
#
# Each timed run generates a view in a fresh project (made again before every
# run by hyperfine's --prepare, outside the timing); the baseline is
# `pelmox --help`. Fails when the median of the generator exceeds twice the
# median of the start-up.
#
# Usage: bench/generate.sh [path/to/pelmox]   (default: build/pelmox)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$here/build/pelmox}")
limit=2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

project="$work/project"
mkdir -p "$project"
fresh="rm -rf $project/src $project/build.zig && mkdir -p $project/src/app/views && : > $project/build.zig"

cd "$project"
hyperfine --shell=none --warmup 20 --min-runs 200 --export-json "$work/result.json" \
    --prepare "sh -c true" --command-name "start-up (pelmox --help)" "$bin --help" \
    --prepare "sh -c '$fresh'" --command-name "generate view (fresh project)" "$bin generate view iguanas"

python3 - "$work/result.json" "$limit" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
limit = float(sys.argv[2])
startup, generate = (r["median"] for r in results)
ratio = generate / startup
print(f"median start-up {startup * 1e3:.3f} ms, generate view {generate * 1e3:.3f} ms, ratio {ratio:.2f} (limit {limit:g})")
sys.exit(0 if ratio <= limit else 1)
PY
