# Sourced by every script that runs Windows programs under Wine: the wine64 and wineserver it
# uses and the environment all our Wine runs share.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "$(basename "$0"): wine64 missing; run scripts/install-deps" >&2; exit 1; }
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs when a prefix is made, no host menu entries for shortcuts.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
# A host path as Wine's Z: drive names it.
winpath() { echo "Z:${1//\//\\}"; }
