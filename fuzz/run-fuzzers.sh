#!/usr/bin/env bash
# Runs fuzz targets of a libFuzzer build for a given time each, several at once. Each target
# starts from its corpus folder (kept across runs) and the seeds made afresh from the fixture
# builders; a crash, leak or sanitizer report leaves its input in artifacts/ and fails the run.
#
#   fuzz/run-fuzzers.sh <build folder> [seconds per target] [at once] [target ...]
set -uo pipefail

build=${1:?usage: run-fuzzers.sh <build folder> [seconds] [at once] [target ...]}
seconds=${2:-180}
parallel=${3:-4}
shift $(($# < 3 ? $# : 3))
dir=$(cd "$build/fuzz" && pwd)
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for binary in "$dir"/*_fuzz; do targets+=("$(basename "${binary%_fuzz}")"); done
fi

rm -rf "$dir/seeds"
"$dir/zel_fuzz_seeds" "$dir/seeds" || exit 1
mkdir -p "$dir/logs" "$dir/artifacts"

# A target's dictionary, when it has one, sits beside this script as <target>.dict.
dictionaries=$(cd "$(dirname "$0")" && pwd)

run_one() {
  local target=$1 dir=$2 seconds=$3 dictionaries=$4
  local dict=()
  [ -f "$dictionaries/$target.dict" ] && dict=(-dict="$dictionaries/$target.dict")
  mkdir -p "$dir/corpus/$target"
  QT_QPA_PLATFORM=offscreen "$dir/${target}_fuzz" -max_total_time="$seconds" -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "${dict[@]}" \
    "$dir/corpus/$target" "$dir/seeds/$target" >"$dir/logs/$target.log" 2>&1
  echo "$target: exit $?"
}
export -f run_one

printf '%s\n' "${targets[@]}" |
  xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$dir" "$seconds" "$dictionaries" |
  tee "$dir/logs/exits"

echo
printf '%-12s %12s %8s %8s %8s\n' target executions exec/s cov ft
for target in "${targets[@]}"; do
  log="$dir/logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-12s %12s %8s %8s %8s\n' "$target" "${runs:--}" "${speed:--}" "${cov:--}" "${ft:--}"
done
! grep -qv ': exit 0$' "$dir/logs/exits"
