#!/usr/bin/env bash
# Cost of `pelmox generate view` of a fresh name in a fresh project, against
# the start-up benchmark (`pelmox --help`). Fails when the ratio of the
# medians exceeds the limit.
#
#   PELMOX_BIN           the binary to time (default: build/pelmox)
#   GENERATE_MAX_RATIO   the limit (default 2)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
pelmox=$(realpath "${PELMOX_BIN:-$root/build/pelmox}")
max_ratio=${GENERATE_MAX_RATIO:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$pelmox" ]; then
    echo "generate: $pelmox is missing; run make build first" >&2
    exit 1
fi

# hyperfine runs the tool in its own working directory, so the project is
# that directory; --prepare empties and rebuilds it before every run, outside
# the timing, and the generator always meets a fresh project and a new name.
project="$work/project"
mkdir -p "$project"
fresh="rm -rf '$project/src' '$project/build.zig' && mkdir -p '$project/src/app/views' && : > '$project/build.zig'"
cd "$project"
sh -c "$fresh"
if ! "$pelmox" generate view iguanas 2>/dev/null || [ ! -s src/app/views/iguanas.zig ]; then
    echo "generate: pelmox generate view does not write the view in a fresh project" >&2
    exit 1
fi

# The machine's load drifts; alternate short rounds of the two commands and
# pool the samples of each, so a slow spell weighs on both alike.
rounds=${GENERATE_ROUNDS:-5}
for round in $(seq "$rounds"); do
    hyperfine --shell=none --warmup 20 --runs 200 --style none \
        --export-json "$work/round-$round.json" \
        --prepare "sh -c true" --command-name "pelmox --help" "$pelmox --help" \
        --prepare "sh -c \"$fresh\"" --command-name "pelmox generate view" "$pelmox generate view iguanas" \
        >/dev/null 2>"$work/hyperfine.log" || { cat "$work/hyperfine.log" >&2; exit 1; }
done

python3 "$here/pooled_ratio.py" generate "pelmox generate view" "pelmox --help" "$max_ratio" "$work"/round-*.json
