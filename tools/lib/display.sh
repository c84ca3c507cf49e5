# Shared by scripts/run and the tools that run the built display here; sourced, not run. The
# caller sets `tool` (its name for messages) and `here` (the checkout) first. The display runs as
# scripts/run runs it: on board files of its own under $VYR_SYSROOT, with the fake
# microcontroller on its serial line, its own virtual bus and HTTP port, and (without a screen) a
# private Xvfb screen; `end_display` ends them in that order backwards.

# One build folder for every tool and script: VYR_BUILD_DIR, else build/ of this checkout.
build=${VYR_BUILD_DIR:-$here/build}
display=
fakepic=
xvfb=
# Debian's Python, which the set-up installs: a python3 of one's own first on PATH may start
# through a shim that costs more than the probe it runs.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# The tool's arguments. The caller sets `usage` (its usage, one or more lines) first.
# `help_or_usage ARGS...`: -h or --help prints the usage and ends the tool with 0; any other
# option (a word starting with "-") is refused, as `bad_usage` does. Tools with options of their
# own take them before calling it on what is left.
bad_usage() {
  echo "$tool: $*" >&2
  printf '%s\n' "$usage" >&2
  exit 2
}
help_or_usage() {
  local word
  for word; do
    case $word in
      -h | --help) printf '%s\n' "$usage"; exit 0 ;;
      -*) bad_usage "unknown option $word" ;;
    esac
  done
}
# Whether $1 is a TCP port number (1-65535); otherwise the usage, naming what $2 calls it.
need_port() {
  [[ $1 =~ ^[0-9]{1,5}$ ]] && [ $((10#$1)) -ge 1 ] && [ $((10#$1)) -le 65535 ] \
    || bad_usage "$2 must be a TCP port (1-65535), not '$1'"
}
# Whether $1 is a number of seconds above 0; otherwise the usage.
need_seconds() {
  [[ $1 =~ ^[0-9]*\.?[0-9]+$ ]] && [[ ! $1 =~ ^0*\.?0*$ ]] || bad_usage "$2 must be a number of seconds above 0, not '$1'"
}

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

# A loopback port nothing holds and no other run has picked, outside the range the system hands to
# outgoing connections: any program's connection could take a port in that range before the display
# binds it. The pick is claimed by an abstract socket name, as the test suite's own picker claims
# its ports, and held by a small child until the port is bound, the caller ends or a minute passes.
free_port() {
  "$python" - "$$" <<'PORT'
import os, random, socket, sys, time
caller = int(sys.argv[1])
try:
    low, high = map(int, open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
except (OSError, ValueError):
    low, high = 32768, 60999
first, last = (10000, low - 1) if low - 10000 >= 1000 else (high + 1, 65535)

def listened(port):
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            rows = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                return True
    return False

for _ in range(1000):
    port = random.randint(first, last)
    probe = socket.socket()
    try:
        probe.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        probe.close()
    claim = socket.socket(socket.AF_UNIX)
    try:
        claim.bind(b"\0vyr-port-%d" % port)
    except OSError:
        claim.close()
        continue
    print(port, flush=True)
    if os.fork() == 0:
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline and not listened(port):
                os.kill(caller, 0)
                time.sleep(0.1)
        except OSError:
            pass
    os._exit(0)
PORT
}

# A private runtime folder for the run; when the caller ends, however it ends, its own `on_exit`
# (when it defines one) runs, then `end_display`, and the folder is removed. With a time zone
# named, the C library stops re-reading /etc/localtime at each local time Qt's virtual bus asks
# for (twice a frame), a cost the board does not have; the machine's own zone keeps the times shown.
# Every cache of the programs it runs (Qt Quick's shaders and QML, Mesa's shaders, fonts) is kept
# in that folder too: on a board file system that fills up, Mesa's cache, which it maps, would end
# the display with SIGBUS.
# Should the caller be killed outright (SIGKILL), its keeper (tools/lib/run-keeper) ends what it
# started in the same order and removes the folder and the files named with `keep file`.
begin_run() {
  runtime=$(mktemp -d)
  export XDG_RUNTIME_DIR=$runtime
  export TZ=${TZ:-:/etc/localtime}
  export XDG_CACHE_HOME=$runtime/cache
  export MESA_SHADER_CACHE_DIR=$XDG_CACHE_HOME/mesa
  mkdir -p "$MESA_SHADER_CACHE_DIR"
  trap end_run EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  # Descriptor 7 is the keeper's line; only this shell holds it (every program started here is
  # started without it), so the keeper reads its end once this shell is gone, however it went.
  exec 7> >(exec setsid bash "$here/tools/lib/run-keeper" >/dev/null 2>&1 8>&-)
  keep file "$runtime"
}
end_run() {
  # Once the end has begun, further signals (a second Ctrl-C) change nothing: the display is still
  # ended once and in order, and its exit code stays the run's.
  trap '' INT TERM HUP
  if declare -F on_exit >/dev/null; then on_exit || true; fi
  end_display
  rm -rf "$runtime"
  keep done
  exec 7>&-
}

# Tells the keeper what to end (`keep display|fakepic|xvfb PID`, an empty PID once it has ended),
# a file or folder to remove (`keep file PATH`), or that the run has ended in order (`keep done`).
keep() {
  # A keeper gone must not end the run with SIGPIPE.
  (trap '' PIPE && printf '%s %s\n' "$1" "${2:-}" >&7) 2>/dev/null || true
}
# The socket and lock of X screen $1 that Xvfb process $2 left when it did not end in order
# (killed): the next X server would take them as a screen still served. The files are known by
# their inode and birth to the nanosecond ($3, as `screen_files` gives them when the server has just
# started): the next server on that number clears them as stale and puts its own in their place,
# which must stay, and the file system hands a new file the inode number the last one freed, within
# the same second at times.
screen_files() {
  local file
  for file in "/tmp/.X$1-lock" "/tmp/.X11-unix/X$1"; do
    printf '%s ' "$(stat -c '%i.%.9W' "$file" 2>/dev/null || echo -)"
  done
}
clean_screen() {
  local file id ids=($3)
  [ -n "$2" ] && [ ${#ids[@]} -eq 2 ] && ! kill -0 "$2" 2>/dev/null || return 0
  for file in "/tmp/.X$1-lock" "/tmp/.X11-unix/X$1"; do
    id=$(stat -c '%i.%.9W' "$file" 2>/dev/null) || { ids=("${ids[@]:1}"); continue; }
    [ "$id" != "${ids[0]}" ] || rm -f "$file"
    ids=("${ids[@]:1}")
  done
}

# The display's own virtual bus at port $1 (a free one when empty) and its own HTTP port unless
# VYR_HTTP_PORT names one.
own_bus() {
  export VYR_CAN_PLUGIN=virtualcan VYR_CAN_INTERFACE="tcp://127.0.0.1:${1:-$(free_port)}/can0"
  export VYR_HTTP_PORT=${VYR_HTTP_PORT:-$(free_port)}
}

# The board files of $VYR_SYSROOT: its folders, a serial number and a healthy board. Start-up
# changes into opt/VYR and writes its files there; without it they would land in the caller's
# folder. The board is taken for this run first (`lock_board`). A write that fails (a full file
# system) ends the tool with one line, as `board_write` says.
make_board() {
  local error
  board_writable
  lock_board
  error=$(mkdir -p "$VYR_SYSROOT/dev" 2>&1) || board_unwritable "${error##*: }"
  [ -f "$VYR_SYSROOT/opt/VYR/serial" ] || board_write "$VYR_SYSROOT/opt/VYR/serial" KOVYR000001 '%s'
  if ! error=$("$here/tools/vyr-board-files" 2>&1); then
    echo "$tool: ${error#vyr-board-files: }" >&2
    exit 1
  fi
}

# Ends the tool with one line that says why the board folder cannot be written ($1, the system's
# words) and what to do.
board_unwritable() {
  case $1 in
    *"No space left"* | *"quota"*)
      echo "$tool: the board folder $VYR_SYSROOT is full ($1): free some space there, or give it another folder" \
        "with VYR_SYSROOT=<folder>" >&2 ;;
    *)
      echo "$tool: cannot write the board folder $VYR_SYSROOT ($1): give it a writable folder with" \
        "VYR_SYSROOT=<folder>" >&2 ;;
  esac
  exit 1
}
# Writes text $2 (printf's format $3, '%s\n' by default) to file $1 of the board folder, checked:
# bash's own "write error" would end the tool without a word of what to do.
board_write() {
  local error
  error=$( { printf "${3:-%s\n}" "$2" > "$1"; } 2>&1) || board_unwritable "${error##*: }"
}

# A board folder the run cannot write (a read-only file system, another user's folder) ends the
# tool with one line that says why and what to do, before anything is started.
board_writable() {
  local error
  if ! error=$(mkdir -p "$VYR_SYSROOT/tmp" "$VYR_SYSROOT/opt/VYR" 2>&1 && : 2>&1 >>"$VYR_SYSROOT/tmp/vyr-run.lock"); then
    board_unwritable "${error##*: }"
  fi
}

# One run at a time on a board folder: a second would take over the first's key FIFO, serial link
# and screen marker. The lock is on an open file (descriptor 8), so it goes when the run ends,
# however it ends; the display and the fake microcontroller, which use the folder, hold it with
# the run, the screen does not.
lock_board() {
  local lock=$VYR_SYSROOT/tmp/vyr-run.lock holder
  [ "${board_locked:-}" != "$VYR_SYSROOT" ] || return 0
  board_writable
  exec 8>>"$lock"
  if ! flock -n 8; then
    holder=$(head -c 20 "$lock" 2>/dev/null | tr -cd 0-9)
    echo "$tool: the board folder $VYR_SYSROOT is in use by another run${holder:+ (process $holder)};" \
      "give this one a folder of its own with VYR_SYSROOT=<folder>" >&2
    exit 1
  fi
  board_write "$lock" "$$"
  board_locked=$VYR_SYSROOT
}

# A private X screen of the board's size (folder $1 keeps its log); sets DISPLAY and `xvfb`.
# Xvfb names its display once it is ready for clients: the lowest free number, or the one
# VYR_XVFB_DISPLAY names (7 or :7), which then must be free. It runs in a session of its own: Ctrl-C
# at the terminal must not end it under the display, which `end_display` ends first. It never resets
# when its last client leaves: a tool's probe that comes and goes before the display connects would
# have the display's own connection refused during the reset. In a
# sanitizer build, what runs on it runs without the leak check, as the tests under Xvfb do: the
# blocks Mesa and the X and D-Bus libraries leave at exit cannot be named.
start_xvfb() {
  local dir=$1 i number=()
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  if [ -n "${VYR_XVFB_DISPLAY:-}" ]; then
    number=(":${VYR_XVFB_DISPLAY#:}")
  fi
  setsid Xvfb "${number[@]}" -displayfd 3 -screen 0 800x480x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" 7>&- 8>&- &
  xvfb=$!
  keep xvfb "$xvfb"
  for ((i = 0; i < 300; i++)); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "$tool: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(cat "$dir/display")"
  xvfb_number=$(cat "$dir/display")
  xvfb_files=$(screen_files "$xvfb_number")
  keep screen "$xvfb_number $xvfb_files"
}

# The fake microcontroller on the sysroot's serial line (dev/ttyLP0), its output in $1, the other
# arguments its own; sets `fakepic`. Keys go to its control file, tmp/vyr-fakepic.ctl. In a
# session of its own, like the screen: it outlives the display, which says goodbye on the line.
start_fakepic() {
  local out=$1 i
  shift
  setsid "$build/tools/vyr-fakepic" "$@" >"$out" 2>&1 7>&- &
  fakepic=$!
  keep fakepic "$fakepic"
  for ((i = 0; i < 300; i++)); do
    grep -q ready "$out" 2>/dev/null && return 0
    kill -0 "$fakepic" 2>/dev/null || break
    sleep 0.1
  done
  echo "$tool: the fake microcontroller did not start:" >&2
  cat "$out" >&2
  return 1
}

# The built display with the arguments given (Qt's -platform among them), run from its working
# folder so that nothing it writes can land outside the sysroot; sets `display`. Its output goes
# where this shell's goes. It runs in a session of its own, so that signals to this shell's group
# (a terminal's Ctrl-C or hang-up, a service manager's SIGTERM) reach it only as this shell's one
# SIGTERM: a second would end it at once. Until it has set up its own handling, the three signals
# wait for it (ignored in the moment before its session is its own); should this shell die,
# SIGTERM ends it too.
start_display() {
  fatal_seen=$(log_records 'Fatal: ' | wc -l)
  screen_failures_seen=$(log_records 'Warning: could not connect to display' | wc -l)
  screen_losses_seen=$(log_records 'Warning: Screen: the X server of DISPLAY=' | wc -l)
  (trap '' INT TERM HUP && cd "$VYR_SYSROOT/opt/VYR" && exec setsid env --default-signal=INT,TERM,HUP \
    --block-signal=INT,TERM,HUP setpriv --pdeathsig TERM "$build/vyr" "$@") 7>&- &
  display=$!
  keep display "$display"
}

# Waits until process $1 has ended, however often a signal breaks the wait (a trap that runs
# during it); its exit code in `waited`.
wait_for() {
  local pid=$1 done
  waited=0
  while :; do
    done=
    wait -p done "$pid" 2>/dev/null && waited=0 || waited=$?
    [ -n "$done" ] && return 0
    # Already waited for elsewhere.
    kill -0 "$pid" 2>/dev/null || return 0
  done
}

# Ends what the calls above started, each waited for before the next: the display (SIGTERM, its
# orderly end), then the fake microcontroller its last words went to, then the screen it drew on.
# The display's exit code is kept in `display_rc` (0 when it was not running).
end_display() {
  display_rc=0
  if [ -n "$display" ]; then
    kill -TERM "$display" 2>/dev/null || true
    wait_for "$display"
    display_rc=$waited
    drop_serial_lock "$display"
    display=
    tell_display_end "$display_rc"
  fi
  local pid
  for pid in "$fakepic" "$xvfb"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait_for "$pid"
  done
  [ -z "$xvfb" ] || clean_screen "$xvfb_number" "$xvfb" "$xvfb_files"
  fakepic=
  xvfb=
}

# Waits until the display has ended (its exit code in `waited`), telling at once of a helper that
# ends before it: the fake microcontroller (the display has lost its serial line) or the screen
# (the display says itself that it has lost it, and ends).
wait_for_display() {
  local done rc
  while :; do
    done=
    wait -n -p done "$display" ${fakepic:+"$fakepic"} ${xvfb:+"$xvfb"} 2>/dev/null && rc=0 || rc=$?
    if [ -z "$done" ]; then
      # Already waited for elsewhere.
      kill -0 "$display" 2>/dev/null || { waited=0; return 0; }
      continue
    fi
    case $done in
      "$display")
        waited=$rc
        screen_ending_told
        return 0 ;;
      "$fakepic" | "$xvfb")
        tell_helper_end "$done" "$rc" ;;
    esac
  done
}

# Tells that helper process $1 ended by itself with exit code $2, under the display.
tell_helper_end() {
  case $1 in
    "$fakepic")
      echo "$tool: the fake microcontroller (vyr-fakepic, process $fakepic) ended $(how_ended $2): the display has" \
        "lost its serial line (keys, backlight, watchdog) until the run is started again; its output:" \
        "$runtime/fakepic.out" >&2
      fakepic=
      keep fakepic ;;
    "$xvfb")
      echo "$tool: the X server $DISPLAY (Xvfb, process $xvfb) ended $(how_ended $2): the display has lost its" \
        "screen" >&2
      clean_screen "$xvfb_number" "$xvfb" "$xvfb_files"
      xvfb=
      keep xvfb ;;
  esac
}

# A display that has lost its screen may end before its X server has: the server closes its
# clients first and cleans up after. That server is on its way out by itself, and is told as any
# helper that ends under the display, once it has ended (at most a few seconds).
screen_ending_told() {
  [ -n "$xvfb" ] || return 0
  [ "$(log_records 'Warning: Screen: the X server of DISPLAY=' | wc -l)" -gt "${screen_losses_seen:-0}" ] || return 0
  local tries=0 rc
  while kill -0 "$xvfb" 2>/dev/null && [ "$(sed 's/.*) //' "/proc/$xvfb/stat" 2>/dev/null | cut -d' ' -f1)" != Z ]; do
    [ "$tries" -lt 100 ] || return 0
    tries=$((tries + 1))
    sleep 0.05
  done
  wait "$xvfb" 2>/dev/null && rc=0 || rc=$?
  tell_helper_end "$xvfb" "$rc"
}

# "with exit code N", or "on SIGNAME (exit code N)" for a process that a signal ended.
how_ended() {
  if [ "$1" -gt 128 ] && [ "$1" -le 192 ]; then
    echo "on SIG$(kill -l $(($1 - 128))) (exit code $1)"
  else
    echo "with exit code $1"
  fi
}

# The display's event-log records of one kind ($1, what follows the time and " - "), all days.
log_records() {
  cat "$VYR_SYSROOT"/opt/VYR/www/logs/event_logs/*.log 2>/dev/null | grep -a -- " - $1" || true
}

# A display that ended with exit code $1 other than 0 (an abort at start, a crash, a refusal) is
# told in one line with the cause its event log gives, if it gives one since `start_display`: the
# terminal otherwise shows nothing of it, or only a shell's "Aborted". The display tells its fatal
# errors and its refusals to start (exit code 1) itself, in one line with the cure on its stderr:
# where that is this terminal (`display_on_terminal` set), its line is all.
tell_display_end() {
  local rc=$1 how cause=
  [ "$rc" -ne 0 ] || return 0
  if [ -n "${display_on_terminal:-}" ] \
    && { [ "$rc" -eq 1 ] || [ "$(log_records 'Fatal: ' | wc -l)" -gt "${fatal_seen:-0}" ]; }; then
    return 0
  fi
  how=$(how_ended "$rc")
  if [ "$(log_records 'Warning: could not connect to display' | wc -l)" -gt "${screen_failures_seen:-0}" ]; then
    echo "$tool: the display ended $how: it could not open the X screen of DISPLAY=${DISPLAY:-} (its server" \
      "refuses this user, or has gone): unset DISPLAY to draw on a private Xvfb screen, or let this user in (xhost, XAUTHORITY)" >&2
    return 0
  fi
  cause=$(log_records 'Fatal: ' | tail -n +$((${fatal_seen:-0} + 1)) | tail -n 1 | sed 's/.* - Fatal: //')
  echo "$tool: the display ended $how${cause:+: $cause}; its event log: $VYR_SYSROOT/opt/VYR/www/logs/event_logs/" >&2
}

# Qt's serial port keeps a lock file for the display's line in the system's lock folder, named
# after the line's path in the board folder; a display that did not end in order (killed, crashed)
# leaves it there, and no later run of another board folder would ever take it away. Removed when
# it is still the one of display process $1.
drop_serial_lock() {
  local pid=$1 name folder
  name=$VYR_SYSROOT/dev/ttyLP0
  name=LCK..${name//\//_}
  for folder in /var/lock /etc/locks /var/spool/locks /var/spool/uucp /tmp /var/tmp /run/lock; do
    if [ -f "$folder/$name" ] && [ "$(head -n 1 "$folder/$name" 2>/dev/null)" = "$pid" ]; then
      rm -f "$folder/$name"
    fi
  done
}

# The display under Xvfb (its output in $1), once it is on the bus.
start_display_on_bus() {
  local before
  before=$(bus_joins)
  start_display -platform xcb >"$1" 2>&1
  wait_for_bus "$before" 60
}

# How many times the display has said in its event log that it joined the bus.
bus_joins() {
  cat "$VYR_SYSROOT"/opt/VYR/www/logs/event_logs/*.log 2>/dev/null | grep -c "CANBus: Connected to CAN interface" || true
}

# Waits until the display has joined the bus once more than $1 times, at most $2 s. Frames played
# before that are lost to it, and so is a peer's address claim.
wait_for_bus() {
  local before=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    [ "$(bus_joins)" -gt "$before" ] && return 0
    if ! kill -0 "$display" 2>/dev/null; then
      echo "$tool: the display ended before it joined the bus (its output is in display.log)" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$tool: the display did not join the bus in $seconds s" >&2
  return 1
}
