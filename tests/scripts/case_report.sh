# Sourced by the script tests: one case's verdict, counted in `failures`.
#   report_case LABEL PROBLEM OUTPUT   (an empty PROBLEM passes the case)
failures=0
report_case() {
  if [ -n "$2" ]; then
    echo "FAILED: $1: $2"
    echo "$3" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
