#!/usr/bin/env bash
# Where a build's time went: the sum of its steps' times and the slowest steps,
# from Ninja's log of the last build of each output.
#   bash scripts/build-times.sh [BUILD_DIR] [COUNT]      (defaults: build, 25)
# Step times are wall-clock: on a machine that runs nothing else and builds with
# at most one job per core they are close to CPU time. For a cold figure, build
# from an empty tree with the compiler cache off (CCACHE_DISABLE=1).
set -euo pipefail
dir=${1:-build}
count=${2:-25}
log="$dir/.ninja_log"
[ -f "$log" ] || { echo "no $log: build $dir with Ninja first" >&2; exit 1; }
# Columns: start ms, end ms, mtime, output, command hash. A later line for the
# same output replaces an earlier one.
times=$(awk -F'\t' '!/^#/ { t[$4] = ($2 - $1) / 1000 }
  END { for (o in t) printf "%.1f\t%s\n", t[o], o }' "$log" | sort -rn)
awk -F'\t' '{ s += $1; if ($2 ~ /\.o$/) c += $1; else l += $1; n++ }
  END { printf "%d steps, %.1f minutes (compiling %.1f, linking and the rest %.1f)\n", n, s / 60, c / 60, l / 60 }' \
  <<<"$times"
head -n "$count" <<<"$times"
