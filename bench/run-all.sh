#!/usr/bin/env bash
# Runs every benchmark script in this directory; fails when any of them fails.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0
for script in "$here"/*.sh; do
    [ "$(basename "$script")" = "run-all.sh" ] && continue
    echo "== $(basename "$script")" >&2
    if ! bash "$script"; then
        echo "== $(basename "$script") FAILED" >&2
        status=1
    fi
done
exit "$status"
