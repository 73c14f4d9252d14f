#!/usr/bin/env bash
# scripts/windows-package refuses a prefix that lacks what the package needs, and leaves no
# package folder behind: one row per case, each a name, the one file left out of the prefix and
# what the script must say. It packages the Windows build's app.dll and program from a scratch
# folder, so the build's own package/ is never touched.
#   windows_package_test.sh SOURCE_DIR BUILD_DIR PREFIX
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
prefix=$(cd "$3" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build
mkdir -p "$build/windows_shell"
ln -s "$build_dir/release-settings.txt" "$build_dir/app.dll" "$build/"
ln -s "$build_dir/windows_shell/zel_signer_buyer.exe" "$build/windows_shell/"

source "$(dirname "${BASH_SOURCE[0]}")/case_report.sh"
# name | file of the prefix left out | what the script says
rows=(
  "a DLL that app.dll imports|bin/libsodium-23.dll|data/app.dll imports libsodium-23.dll, which is not in the package"
  "a DLL that only other DLLs import|bin/libwinpthread-1.dll|imports libwinpthread-1.dll, which is not in the package"
  "the platform plugin|plugins/platforms/qwindows.dll|qwindows.dll"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label left_out expected <<<"$row"
  # The prefix as links to the real one's files, less the one.
  rm -rf "$scratch/prefix" "$build/package"
  (cd "$prefix" && find bin plugins -type f) | while read -r file; do
    [ "$file" = "$left_out" ] && continue
    mkdir -p "$scratch/prefix/$(dirname "$file")"
    ln -s "$prefix/$file" "$scratch/prefix/$file"
  done
  status=0
  output=$("$source_dir/scripts/windows-package" "$build" "$scratch/prefix" 2>&1) || status=$?
  problem=
  if [ $status -eq 0 ]; then
    problem="it packaged"
  elif ! grep -qF "$expected" <<<"$output"; then
    problem="it did not say '$expected'"
  elif [ -e "$build/package" ]; then
    problem="a package folder was left: $(cd "$build/package" && find . | head -n 5 | tr '\n' ' ')"
  fi
  report_case "$label" "$problem" "$output"
done
[ $failures -eq 0 ]
