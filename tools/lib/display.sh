# Shared by the tools that run the built display here; sourced, not run. The caller sets `tool`
# (its name for messages) and `here` (the checkout) first.

# One build folder for every tool and script: VYR_BUILD_DIR, else build/ of this checkout.
build=${VYR_BUILD_DIR:-$here/build}

# Ends the tool with a plain message when a program it runs has not been built.
need_built() {
  local program
  for program in "$@"; do
    if [ ! -x "$build/$program" ]; then
      echo "$tool: $build/$program is not built: run scripts/build first (VYR_BUILD_DIR names another build folder)" >&2
      exit 2
    fi
  done
}

# How many times the display has said in its event log that it joined the bus.
bus_joins() {
  cat "$VYR_SYSROOT"/opt/VYR/www/logs/event_logs/*.log 2>/dev/null | grep -c "CANBus: Connected to CAN interface" || true
}

# Waits until the display (process $1) has joined the bus once more than $2 times, at most $3 s.
# Frames played before that are lost to it, and so is a peer's address claim.
wait_for_bus() {
  local pid=$1 before=$2 seconds=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    [ "$(bus_joins)" -gt "$before" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$tool: the display ended before it joined the bus (its output is in display.log)" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$tool: the display did not join the bus in $seconds s" >&2
  return 1
}
