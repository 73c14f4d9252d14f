#!/usr/bin/env bash
# scripts/fetch-windows-prefix against small archives: one row per case, each a name, the one
# change to a good archive, and what must follow (the prefix in place, or nothing and the
# script's reason). Runs in a copy of the scripts whose ../shared/cache is a scratch folder, so
# the real archives beside the clone are never looked at.
#   fetch_windows_prefix_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
clone=$scratch/work/clone
mkdir -p "$clone/scripts" "$clone/cmake"
cp "$source_dir/scripts/build-windows-prefix" "$source_dir/scripts/fetch-windows-prefix" "$clone/scripts/"
cp "$source_dir/cmake/mingw-w64-x86_64.cmake" "$clone/cmake/"
name=$(basename "$("$clone/scripts/build-windows-prefix" --path)")
hash=${name#windows-prefix-}

# A folder holding an archive of a prefix and its SHA256SUMS; the change is one of:
#   good, other-recipe, incomplete, wrong-sum, no-line, truncated, extra-member
make_archives() {
  local folder=$1 change=$2 tree
  tree=$(mktemp -d)
  mkdir -p "$folder" "$tree/$name/bin"
  echo "recipe: $hash" >"$tree/$name/BUILD-INFO"
  [ "$change" = other-recipe ] && echo "recipe: 0000000000000000" >"$tree/$name/BUILD-INFO"
  echo dll >"$tree/$name/bin/marker.dll"
  [ "$change" = incomplete ] || touch "$tree/$name/.complete"
  [ "$change" = extra-member ] && echo stray >"$tree/stray"
  tar -C "$tree" -c . | zstd -qf -o "$folder/$name.tar.zst"
  rm -rf "$tree"
  if [ "$change" = truncated ]; then
    truncate -s 100 "$folder/$name.tar.zst"
  fi
  local sum
  sum=$(sha256sum "$folder/$name.tar.zst" | cut -d' ' -f1)
  [ "$change" = wrong-sum ] && sum=$(echo "$sum" | tr 0-9a-f 1-9a-f0)
  if [ "$change" = no-line ]; then
    echo "$sum  windows-prefix-other.tar.zst" >"$folder/SHA256SUMS"
  else
    echo "$sum  $name.tar.zst" >"$folder/SHA256SUMS"
  fi
}

source "$(dirname "${BASH_SOURCE[0]}")/case_report.sh"
# name | archive beside the clone | archive in ZEL_WINDOWS_PREFIX_ARCHIVES (or -) | expected
rows=(
  "good archive beside the clone|good|-|used"
  "listed sum differs|wrong-sum|-|damaged or not the listed one"
  "no line for the archive|no-line|-|has no line"
  "archive cut short|truncated|-|does not unpack"
  "prefix of another recipe|other-recipe|-|holds no complete prefix"
  "prefix without its marker|incomplete|-|holds no complete prefix"
  "a second member beside the prefix|extra-member|-|holds no complete prefix"
  "damaged first folder, good second|good|wrong-sum|used"
  "good first folder|wrong-sum|good|used"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label beside first expected <<<"$row"
  rm -rf "$scratch/work/shared" "$scratch/first" "$scratch/cache"
  make_archives "$scratch/work/shared/cache" "$beside"
  archives=
  if [ "$first" != - ]; then
    make_archives "$scratch/first" "$first"
    archives=$scratch/first
  fi
  status=0
  output=$(ZEL_WINDOWS_CACHE=$scratch/cache ZEL_WINDOWS_PREFIX_ARCHIVES=$archives \
           "$clone/scripts/fetch-windows-prefix" 2>&1) || status=$?
  problem=
  if [ $status -ne 0 ]; then
    problem="exit status $status"
  elif [ "$expected" = used ]; then
    [ -f "$scratch/cache/$name/.complete" ] && [ -f "$scratch/cache/$name/bin/marker.dll" ] ||
      problem="no complete prefix in the cache"
    grep -q "prefix from the archive" <<<"$output" || problem="no word of the archive"
  else
    [ ! -e "$scratch/cache/$name" ] || problem="a prefix was put in place"
    grep -q "$expected" <<<"$output" || problem="it did not say '$expected'"
    grep -q "builds it from Debian's sources" <<<"$output" || problem="no word of the fallback"
  fi
  if compgen -G "$scratch/cache/tmp-*" >/dev/null; then problem="a temporary folder was left"; fi
  report_case "$label" "$problem" "$output"
done
# A prefix already in place is left alone, whatever the archives say.
rm -rf "$scratch/cache" && mkdir -p "$scratch/cache/$name" && touch "$scratch/cache/$name/.complete"
make_archives "$scratch/work/shared/cache" good
ZEL_WINDOWS_CACHE=$scratch/cache "$clone/scripts/fetch-windows-prefix" 2>/dev/null
if [ -e "$scratch/cache/$name/bin" ]; then
  echo "FAILED: a complete prefix was replaced"
  failures=$((failures + 1))
else
  echo "ok: a complete prefix stays"
fi
# A run stopped while it unpacks (by a tar that writes part of the tree and then ends the script
# that runs it) leaves neither a prefix nor a temporary folder.
rm -rf "$scratch/cache"
mkdir -p "$scratch/bin"
cat >"$scratch/bin/tar" <<'STOP'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do [ "$1" = -C ] && dir=$2; shift; done
mkdir -p "$dir/partial"
kill -TERM "$PPID"
STOP
chmod +x "$scratch/bin/tar"
status=0
# In a shell of its own, which takes the news of the stopped script off the test's output.
(PATH=$scratch/bin:$PATH ZEL_WINDOWS_CACHE=$scratch/cache "$clone/scripts/fetch-windows-prefix" ||
   exit $?) 2>/dev/null || status=$?
if [ $status -eq 0 ] || [ -e "$scratch/cache/$name" ] || compgen -G "$scratch/cache/tmp-*" >/dev/null; then
  echo "FAILED: a stopped run left something behind (status $status): $(ls -A "$scratch/cache")"
  failures=$((failures + 1))
else
  echo "ok: a stopped run leaves nothing"
fi
[ $failures -eq 0 ]
