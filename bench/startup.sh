#!/usr/bin/env bash
# Start-up cost: `pelmox --help` against a static C program that writes the
# same 461 bytes. Fails when the ratio of the medians exceeds the limit.
#
#   PELMOX_BIN   the binary to time (default: build/pelmox)
#   STARTUP_MAX_RATIO   the limit (default 1.6)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
pelmox=${PELMOX_BIN:-$root/build/pelmox}
max_ratio=${STARTUP_MAX_RATIO:-1.6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$pelmox" ]; then
    echo "startup: $pelmox is missing; run make build first" >&2
    exit 1
fi

gcc -static -O2 -o "$work/help461" "$here/help461.c"

# Both must print the same bytes, or the comparison means nothing.
"$pelmox" --help 2>"$work/tool.txt" >/dev/null
"$work/help461" 2>"$work/floor.txt"
if ! cmp -s "$work/tool.txt" "$work/floor.txt"; then
    echo "startup: pelmox --help does not print the reference text" >&2
    exit 1
fi

# The machine's load drifts; alternate short rounds of the two programs and
# pool the samples of each, so a slow spell weighs on both alike.
rounds=${STARTUP_ROUNDS:-5}
for round in $(seq "$rounds"); do
    hyperfine --shell=none --warmup 50 --runs 500 --style none \
        --export-json "$work/round-$round.json" \
        --command-name "pelmox --help" "$pelmox --help" \
        --command-name "static C, 461 bytes" "$work/help461" \
        >/dev/null 2>"$work/hyperfine.log" || { cat "$work/hyperfine.log" >&2; exit 1; }
done

python3 "$here/pooled_ratio.py" startup "pelmox --help" "static C, 461 bytes" "$max_ratio" "$work"/round-*.json
