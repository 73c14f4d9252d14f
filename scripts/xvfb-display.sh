# Sourced by the scripts that show a window on a display of their own.

# start_xvfb WIDTHxHEIGHT: starts Xvfb on a free display, waits until it takes connections and
# exports DISPLAY; $xvfb holds its process id for the caller's cleanup. Xvfb refuses a display
# that another server holds, so a taken number is simply tried again with another.
start_xvfb() {
  local ready number
  ready=$(mktemp)
  for _ in $(seq 20); do
    number=$((300 + RANDOM % 100))
    Xvfb ":$number" -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
    xvfb=$!
    # The number is written once the display takes connections; a taken display ends Xvfb.
    for _ in $(seq 100); do
      if [ -s "$ready" ] || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
      sleep 0.1
    done
    if [ -s "$ready" ]; then
      rm -f "$ready"
      export DISPLAY=:$number
      return 0
    fi
    # Ended, or silent for 10 s: a server still starting may not heed a plain kill.
    kill -9 "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  done
  rm -f "$ready"
  echo "$(basename "$0"): Xvfb found no free display" >&2
  return 1
}

# wait_for_frame OUT TRIES SETTLE: our windows stay hidden until their first frame, so this
# looks once a second, TRIES times at most, until the screen is no longer black, then waits
# SETTLE seconds more and saves the screen as OUT.
wait_for_frame() {
  local probe
  probe=$(mktemp --suffix=.png)
  for _ in $(seq "$2"); do
    sleep 1
    import -window root "$probe" 2>/dev/null || continue
    if [ "$(convert "$probe" -format '%[fx:mean>0.05]' info:)" = 1 ]; then
      rm -f "$probe"
      sleep "$3"
      mkdir -p "$(dirname "$1")"
      import -window root "$1"
      return 0
    fi
  done
  rm -f "$probe"
  return 1
}
