#!/usr/bin/env bash
# The development server's idle cost and the bundle's copy, on generated
# trees, in one run:
#   1. the source total over 100,000 files in 1,000 directories (half of them
#      sources) against `find src -type f ( -name '*.zig' -o -name '*.vesk' )
#      -printf '%T@\n'` on the same tree: the ratio of medians must be at most
#      WATCH_MAX_RATIO (default 0.7). The server computes this total every
#      second for as long as it runs.
#   2. the copy of a 10,000-file public tree against `cp -r`: at most
#      COPY_MAX_RATIO (default 1.2).
#   3. the peak memory of repeated totals over a 1,000-file tree and over the
#      100,000-file tree: the larger tree may cost at most
#      WATCH_MAX_EXTRA_KIB (default 1024) more; and so may a tree 5,000
#      levels deep (the walk holds a descriptor per level, so that run gets
#      a limit of 5,256).
#
#   WATCH_DRIVER   the driver binary (default: build/watch_driver)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
driver=$(realpath "${WATCH_DRIVER:-$root/build/watch_driver}")
max_watch=${WATCH_MAX_RATIO:-0.7}
max_copy=${COPY_MAX_RATIO:-1.2}
max_extra=${WATCH_MAX_EXTRA_KIB:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$driver" ]; then
    echo "watch: $driver is missing; run make build first" >&2
    exit 1
fi

# big: src with 1,000 directories of 100 files, half of them sources.
# small: the same shape with 1,000 files. copy: public with 100 directories
# of 100 files of 1 KiB.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
kinds = [".zig", ".vesk", ".md", ".html"]
def tree(top, dirs, per_dir, size=0):
    for d in range(dirs):
        sub = os.path.join(top, f"d{d // 10:02d}", f"e{d % 10}")
        os.makedirs(sub)
        for f in range(per_dir):
            with open(os.path.join(sub, f"f{f}{kinds[f % 4]}"), "wb") as out:
                out.write(b"x" * size)
tree(os.path.join(work, "big", "src"), 1000, 100)
tree(os.path.join(work, "small", "src"), 100, 10)
tree(os.path.join(work, "copy", "public"), 100, 100, 1024)
# deep: src as a chain of 5,000 directories with a source at the bottom,
# made through descriptors since its paths are too long for one call.
fd = os.open(work, os.O_RDONLY)
for name in ["deep", "src"] + ["d"] * 5000:
    os.mkdir(name, dir_fd=fd)
    below = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = below
os.close(os.open("bottom.zig", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
os.close(fd)
PY

big_files=$(find "$work/big/src" -type f | wc -l)
big_sources=$(find "$work/big/src" -type f \( -name '*.zig' -o -name '*.vesk' \) | wc -l)
big_dirs=$(find "$work/big/src" -mindepth 1 -type d -links 2 | wc -l)
echo "watch: tree of $big_files files ($big_sources sources) in $big_dirs leaf directories" >&2

# The timed total must be the right one: the sum of the sources' times.
expected=$(python3 - "$work/big/src" <<'PY'
import os, sys
print(sum(os.stat(os.path.join(top, f)).st_mtime_ns for top, _, files in os.walk(sys.argv[1])
          for f in files if f.endswith((".zig", ".vesk"))))
PY
)
actual=$("$driver" sum "$work/big")
[ "$actual" = "$expected" ] || { echo "watch: source total $actual, expected $expected" >&2; exit 1; }

cd "$work/big"
hyperfine --shell=none --warmup 5 --runs 40 --style none --export-json "$work/total.json" \
    --command-name "find" "find src -type f ( -name *.zig -o -name *.vesk ) -printf %T@\\n" \
    --command-name "total" "$driver total $work/big" \
    >/dev/null 2>"$work/hyperfine.log" || { cat "$work/hyperfine.log" >&2; exit 1; }

cd "$work/copy"
hyperfine --shell=none --warmup 3 --runs 20 --style none --export-json "$work/copy.json" \
    --prepare "rm -rf $work/copy/out" \
    --command-name "cp -r" "cp -r public $work/copy/out" \
    --command-name "copy" "$driver copy $work/copy public $work/copy/out" \
    >/dev/null 2>"$work/hyperfine.log" || { cat "$work/hyperfine.log" >&2; exit 1; }
# The copy must be the whole tree.
rm -rf "$work/copy/out" && "$driver" copy "$work/copy" public "$work/copy/out"
diff -r "$work/copy/public" "$work/copy/out" >/dev/null || { echo "watch: the copy differs from its source" >&2; exit 1; }

peak_small=$("$driver" peak "$work/small" 20)
peak_big=$("$driver" peak "$work/big" 20)
peak_deep=$(prlimit --nofile=5256 -- "$driver" peak "$work/deep" 20)

python3 - "$work/total.json" "$work/copy.json" "$max_watch" "$max_copy" "$peak_small" "$peak_big" "$max_extra" \
    "$peak_deep" <<'PY'
import json, statistics, sys
total, copy = (json.load(open(p))["results"] for p in sys.argv[1:3])
max_watch, max_copy = float(sys.argv[3]), float(sys.argv[4])
peak_small, peak_big, max_extra, peak_deep = (int(v) for v in sys.argv[5:9])
def medians(results):
    return {r["command"]: statistics.median(r["times"]) for r in results}
t, c = medians(total), medians(copy)
watch_ratio = t["total"] / t["find"]
copy_ratio = c["copy"] / c["cp -r"]
ok = True
print(f"watch: source total median {t['total'] * 1e3:.2f} ms, find median {t['find'] * 1e3:.2f} ms, "
      f"ratio {watch_ratio:.2f} (limit {max_watch})")
ok &= watch_ratio <= max_watch
print(f"watch: tree copy median {c['copy'] * 1e3:.2f} ms, cp -r median {c['cp -r'] * 1e3:.2f} ms, "
      f"ratio {copy_ratio:.2f} (limit {max_copy})")
ok &= copy_ratio <= max_copy
print(f"watch: peak memory {peak_small} KiB over 1,000 files, {peak_big} KiB over 100,000 files "
      f"(at most {max_extra} KiB more)")
ok &= peak_big - peak_small <= max_extra
print(f"watch: peak memory {peak_deep} KiB over a tree 5,000 levels deep (at most {max_extra} KiB more than "
      f"over 1,000 files)")
ok &= peak_deep - peak_small <= max_extra
sys.exit(0 if ok else 1)
PY
