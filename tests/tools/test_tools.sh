#!/usr/bin/env bash
# The developer tools run as a user runs them, one case per CTest test:
#   test_tools.sh CASE   (VYR_BUILD_DIR names the build folder)
set -uo pipefail
[ -z "${VYR_TRACE:-}" ] || set -x
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VYR_BUILD_DIR:?VYR_BUILD_DIR names the build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt takes no runtime folder that others may read: it would make its own in /tmp, where it stays.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
canplay=$build/tools/vyr-canplay

tool=test_tools.sh
. "$here/tools/lib/display.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
# A case this machine cannot run (CTest counts it as skipped).
skip() { echo "SKIP: $*" >&2; exit 77; }
# A command after these words runs as the unprivileged user nobody (the test runs as root); not a
# function, so that a command started with & is the process $! names, not a shell around it.
as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody 2>/dev/null)" --clear-groups)
# Root, a user nobody, and a checkout that user can reach (not one beneath a private folder).
can_be_nobody() { [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && "${as_nobody[@]}" test -x "$here/scripts/run"; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Waits up to $1 seconds for the command that follows to succeed.
wait_until() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Ended: gone, or gone but for its pid, which the parent it was handed to (init) has yet to reap.
ended() { ! kill -0 "$1" 2>/dev/null || [[ $(ps -o stat= -p "$1") == Z* ]]; }
# An X display number no screen uses, away from the low ones Xvfb -displayfd hands out and the
# 99 and up of xvfb-run -a.
free_screen() {
  local n i
  for ((i = 0; i < 100; i++)); do
    n=$((500 + RANDOM % 400))
    [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] && { echo "$n"; return 0; }
  done
  return 1
}
# Programs $2... in folder $1 that note their use in $1/used and then run the real ones.
spy() {
  local dir=$1 program real
  shift
  mkdir -p "$dir"
  for program; do
    real=$(command -v "$program") || continue
    printf '#!/bin/sh\necho "%s $*" >> "%s/used"\nexec "%s" "$@"\n' "$program" "$dir" "$real" > "$dir/$program"
    chmod +x "$dir/$program"
  done
}
lines_at_least() { [ -f "$1" ] && [ "$(wc -l < "$1")" -ge "$2" ]; }
# The tools run with a home of their own that must stay empty: every cache goes to the run's folder.
export HOME=$work/home
mkdir -p "$HOME"
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME MESA_SHADER_CACHE_DIR
home_untouched() {
  [ -z "$(ls -A "$HOME")" ] || fail "written into the home folder: $(cd "$HOME" && find . -mindepth 1 | head -n 5)"
}
# How many times a display on board folder $1 has joined its bus, and whether at least $2 times.
joined() { cat "$1"/opt/VYR/www/logs/event_logs/*.log 2>/dev/null | grep -c "CANBus: Connected to CAN interface"; }
joined_at_least() { [ "$(joined "$1")" -ge "$2" ]; }
# scripts/run on board folder $1 in a session of its own, its output in $2; sets `run`.
start_run() {
  VYR_SYSROOT=$1 VYR_CAN_INTERFACE="tcp://127.0.0.1:$(free_port)/can0" VYR_HTTP_PORT=$(free_port) \
    DISPLAY= env --default-signal=INT setsid "$here/scripts/run" >"$2" 2>&1 &
  run=$!
}

# scripts/run on a stand-in for the display (tests/tools/fake_display.cpp, whose signal handling
# is the display's own), the real fake microcontroller and Xvfb, without a build: a build folder
# of links, CMake a no-op.
fake_build() {
  fake=$work/fake-build
  mkdir -p "$fake/tools" "$work/fake-bin"
  ln -sf "$build/tests/tools/vyr-test-fake-display" "$fake/vyr"
  ln -sf "$build/tools/vyr-fakepic" "$fake/tools/vyr-fakepic"
  touch "$fake/build.ninja"
  printf '#!/bin/sh\nexit 0\n' > "$work/fake-bin/cmake"
  chmod +x "$work/fake-bin/cmake"
}
# scripts/run on the stand-in on board folder $root/sysroot, its output in $root/out, the stand-in
# taking $1 ms to end; sets `run` and `log` (the stand-in's own) and returns once it has started.
start_fake_run() {
  log=$root/sysroot/tmp/fake-display.log
  mkdir -p "$root/sysroot"
  # The stand-in joins no bus and serves nothing: the ports are only named.
  PATH=$work/fake-bin:$PATH VYR_BUILD_DIR=$fake VYR_SYSROOT=$root/sysroot VYR_CAN_INTERFACE=tcp://127.0.0.1:9/can0 \
    VYR_HTTP_PORT=9 VYR_FAKE_END_MS=$1 DISPLAY= env --default-signal=INT setsid "$here/scripts/run" >"$root/out" 2>&1 &
  run=$!
  started() { grep -qs '^started' "$log"; }
  wait_until 60 started || { kill -TERM $run; wait $run; fail "run $i: the display did not start: $(cat "$root/out")"; }
}
# Whether the stand-in ended once, and first: its serial line and its screen were still there.
ended_once_and_first() { [ "$(grep -c '^ended' "$log")" -eq 1 ] && grep -q '^ended serial=yes screen=yes$' "$log"; }
# A pause of 0 to 200 ms.
pause() { sleep "$(printf '0.%03d' $((RANDOM % 201)))"; }
# Runs scripts/run $1 times on the stand-in, four at a time, each time ending it by the function
# $2 (which signals $run, the run, whose process group is its own): every run exits 0, its display
# ended once and in order (the serial line and the screen still there at its end), and nothing is left.
signalled_runs() {
  local count=$1 send=$2 lane lanes=4 failed=0
  fake_build
  for ((lane = 0; lane < lanes; lane++)); do
    (for ((i = lane; i < count; i += lanes)); do signalled_run $i "$send"; done) &
  done
  for ((lane = 0; lane < lanes; lane++)); do wait -n || failed=1; done
  [ $failed -eq 0 ] || exit 1
  home_untouched
}
signalled_run() {
  local i=$1 send=$2 root log xvfb_pid fakepic_pid rc pid left
  root=$work/run-$i
  start_fake_run 200
  xvfb_pid=$(pgrep -P $run -x Xvfb) || fail "run $i: no Xvfb under the run"
  fakepic_pid=$(pgrep -P $run -f tools/vyr-fakepic) || fail "run $i: no fake microcontroller under the run"
  $send
  wait $run
  rc=$?
  [ $rc -eq 0 ] || fail "run $i ($sent): exit code $rc: $(cat "$root/out") $(cat "$log")"
  ended_once_and_first || fail "run $i ($sent): the display did not end once and first: $(cat "$log")"
  for pid in $xvfb_pid $fakepic_pid; do
    ended $pid || fail "run $i ($sent): process $pid is left: $(ps -o stat=,args= -p $pid)"
  done
  left=$(pgrep -af -- "$root/" | grep -v -e pgrep -e test_tools.sh || true)
  [ -z "$left" ] || fail "run $i ($sent): left running: $left"
}

case "${1:-}" in
  canplay_every_frame)
    # Unpaced and without lingering, every frame still reaches a recorder on the bus.
    port=$(free_port)
    bus="tcp://127.0.0.1:$port/can0"
    awk 'BEGIN { for (i = 0; i < 20000; i++) printf "(%d.%06d) can0 09F80103#%016X\n", 1000 + int(i / 1000), (i % 1000) * 1000, i }' \
      > "$work/frames.log"
    "$canplay" --plugin virtualcan --interface "$bus" --host --record "$work/recorded.log" --linger -1 2>"$work/recorder.err" &
    recorder=$!
    wait_until 60 listening "$port" || { kill $recorder; fail "the recorder did not host the bus"; }
    "$canplay" --plugin virtualcan --interface "$bus" --linger 0 "$work/frames.log" 2>"$work/player.err"
    rc=$?
    wait_until 60 lines_at_least "$work/recorded.log" 20000
    kill $recorder
    wait $recorder
    [ $rc -eq 0 ] || fail "the player exited with $rc: $(cat "$work/player.err")"
    grep -q "vyr-canplay: sent 20000 of 20000 frames" "$work/player.err" || fail "no count: $(cat "$work/player.err")"
    recorded=$(wc -l < "$work/recorded.log")
    [ "$recorded" -eq 20000 ] || fail "$recorded of 20000 frames recorded"
    # In order, payload for payload.
    diff <(sed 's/.*#//' "$work/frames.log") <(sed 's/.*#//' "$work/recorded.log") >/dev/null || fail "frames differ or are out of order"
    ;;

  canplay_other_node)
    # Another node talks every 10 ms while 100,000 frames go out unpaced and without lingering: a
    # recorder stopped the moment the player has ended holds every frame the player says it sent,
    # in order, whether the recorder hosts the bus or joins it (or the player says how many were
    # lost and exits 1).
    awk 'BEGIN { for (i = 0; i < 100000; i++) printf "(%d.%06d) can0 09F80103#%016X\n", 1000 + int(i / 1000), (i % 1000) * 1000, i }' \
      > "$work/frames.log"
    awk 'BEGIN { for (i = 0; i < 30000; i++) printf "(%d.%06d) can0 0CF00400#%016X\n", 1000 + int(i / 100), (i % 100) * 10000, i }' \
      > "$work/chatter.log"
    for host in recorder talker; do
      port=$(free_port)
      bus="tcp://127.0.0.1:$port/can0"
      rm -f "$work/recorded.log"
      # The recorder takes in all the bus carried before it was stopped: on a machine whose every core
      # is busy, 100,000 frames relayed to it can take longer than the default 30 s.
      # The first hosts the bus.
      record() { "$canplay" --plugin virtualcan --interface "$bus" --host --record "$work/recorded.log" --linger -1 --drain 150000 2>"$work/recorder.err" & recorder=$!; }
      talk() { "$canplay" --plugin virtualcan --interface "$bus" --host --pace --linger 0 "$work/chatter.log" 2>"$work/talker.err" & talker=$!; }
      if [ $host = recorder ]; then record; else talk; fi
      wait_until 60 listening "$port" || { kill $recorder $talker 2>/dev/null; fail "$host: nothing hosts the bus"; }
      if [ $host = recorder ]; then talk; else record; fi
      # The recorder is on the bus once the talker's frames reach it.
      hears() { grep -q 0CF00400 "$work/recorded.log" 2>/dev/null; }
      wait_until 60 hears || { kill $recorder $talker; fail "$host: the recorder hears nothing"; }
      "$canplay" --plugin virtualcan --interface "$bus" --settle 1000 --linger 0 "$work/frames.log" 2>"$work/player.err"
      rc=$?
      kill -INT $recorder
      wait $recorder
      recorder_rc=$?
      kill $talker
      wait $talker
      recorded=$(grep -c 09F80103 "$work/recorded.log")
      [ $recorder_rc -eq 0 ] || fail "$host: the recorder exited with $recorder_rc: $(grep -v virtualcan "$work/recorder.err")"
      if [ $rc -ne 0 ]; then
        lost=$(sed -n 's/.*at least \([0-9]*\) did not reach the bus.*/\1/p' "$work/player.err")
        [ -n "$lost" ] && [ $((recorded + lost)) -le 100000 ] \
          || fail "$host: the player exited with $rc, the recorder has $recorded frames: $(grep -v virtualcan "$work/player.err")"
        continue
      fi
      grep -q "vyr-canplay: sent 100000 of 100000 frames" "$work/player.err" || fail "$host: no count: $(cat "$work/player.err")"
      [ "$recorded" -eq 100000 ] || fail "$host: the player sent 100000 frames, the recorder has $recorded"
      diff <(sed 's/.*#//' "$work/frames.log") <(grep 09F80103 "$work/recorded.log" | sed 's/.*#//') >/dev/null \
        || fail "$host: frames differ or are out of order"
    done
    ;;

  canplay_refused_frame)
    # A frame the bus cannot carry (CAN FD on a classic bus) is an error, counted and reported.
    port=$(free_port)
    printf '(1.000000) can0 09F80103#0011223344556677\n(1.100000) can0 123##10011223344556677889900\n' > "$work/frames.log"
    "$canplay" --plugin virtualcan --interface "tcp://127.0.0.1:$port/can0" --host --settle 0 --linger 0 "$work/frames.log" \
      2>"$work/player.err"
    rc=$?
    [ $rc -eq 1 ] || fail "exit code $rc: $(cat "$work/player.err")"
    grep -q "frame 2 not sent" "$work/player.err" || fail "no report of the frame: $(cat "$work/player.err")"
    grep -q "sent 1 of 2 frames" "$work/player.err" || fail "no count: $(cat "$work/player.err")"
    ;;

  canplay_bus_trouble)
    # The frame tool against a hub of the test's own that counts what it passes on and dies on
    # cue, a web server, nothing, a refusing host and unreadable lines: each told in one line with
    # its cause, exit code 1, never more frames confirmed than the hub passed on, no crash, no bus
    # of its own.
    hub=$here/tests/tools/bus_hub.py
    frames() { awk -v n="$1" -v step="$2" 'BEGIN { for (i = 0; i < n; i++) printf "(%.6f) can0 09F80103#%016X\n", 1000 + i * step, i }'; }
    frames 40000 0.001 > "$work/unpaced.log"
    frames 3000 0.002 > "$work/paced.log"
    # The hub on a free port ($port, $hub_pid), with the arguments given, once it takes connections;
    # each its own output file, or an earlier hub's "listening" could be read.
    hubs=0
    start_hub() {
      port=$(free_port)
      hubs=$((hubs + 1))
      "$hub" "$port" "$@" > "$work/hub-$hubs.out" 2>&1 &
      hub_pid=$!
      wait_until 60 grep -qs listening "$work/hub-$hubs.out"
    }
    # What the tool said, without Qt's own notes of the virtual bus.
    said() { grep -v '^qt\.canbus' "$work/player.err"; }
    # name | frames | pace | the hub dies after
    while IFS='|' read -r name log pace die; do
      rm -f "$work/taken"
      start_hub --die-after "$die" --count "$work/taken" || fail "$name: the hub did not start"
      total=$(wc -l < "$work/$log")
      timeout 120 "$canplay" --plugin virtualcan --interface "tcp://127.0.0.1:$port/can0" $pace --linger 0 \
        "$work/$log" 2>"$work/player.err"
      rc=$?
      # A hub the play did not bring to its cue is not waited for.
      kill $hub_pid 2>/dev/null
      wait $hub_pid 2>/dev/null
      taken=$(cat "$work/taken")
      [ $rc -eq 1 ] || fail "$name: exit code $rc: $(said)"
      [ "$(said | wc -l)" -eq 1 ] || fail "$name: not one line: $(said)"
      line=$(said)
      [[ $line =~ ^vyr-canplay:\ the\ bus\ confirmed\ ([0-9]+)\ of\ $total\ frames,\ not\ the\ other\ ([0-9]+):\ the\ bus\ went\ away\ \(.+\)$ ]] \
        || fail "$name: said: $line"
      confirmed=${BASH_REMATCH[1]}
      [ $((confirmed + BASH_REMATCH[2])) -eq "$total" ] && [ "$confirmed" -le "$taken" ] \
        || fail "$name: $line, though the hub passed on $taken"
    done <<'TABLE'
unpaced, the hub dies halfway|unpaced.log||20000
paced, the hub dies a third in|paced.log|--pace|1000
unpaced, the hub dies as the play starts|unpaced.log||10
TABLE

    # A recorder on a hub that dies says so at once, not after its wait.
    start_hub || fail "recorder: the hub did not start"
    "$canplay" --plugin virtualcan --interface "tcp://127.0.0.1:$port/can0" --record "$work/recorded.log" --linger -1 \
      2>"$work/recorder.err" &
    recorder=$!
    wait_until 60 grep -qs "socket connected" "$work/recorder.err" || { kill $recorder; fail "the recorder did not join"; }
    kill -KILL $hub_pid
    wait $hub_pid 2>/dev/null
    ended() { ! kill -0 $recorder 2>/dev/null; }
    wait_until 10 ended || { kill $recorder; fail "the recorder goes on after its bus died: $(cat "$work/recorder.err")"; }
    wait $recorder
    rc=$?
    cp "$work/recorder.err" "$work/player.err"
    [ $rc -eq 1 ] && [ "$(said)" = "vyr-canplay: the bus went away (The remote host closed the connection): the recording holds what it carried until then" ] \
      || fail "recorder: exit code $rc: $(said)"

    # Peers that are not a bus, or none: one line with the cause, exit code 1, no bus hosted.
    printf '(1.0) can0 09F80103#0011223344556677\n' > "$work/one.log"
    mkdir -p "$work/site"
    web=$(free_port)
    python3 -m http.server "$web" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
    server=$!
    wait_until 60 listening "$web" || { kill $server; fail "the web server did not start"; }
    none=$(free_port)
    # name | interface | more arguments | what it says
    while IFS='|' read -r name interface more expected; do
      timeout 60 "$canplay" --plugin virtualcan --interface "$interface" $more --linger 0 "$work/one.log" 2>"$work/player.err"
      rc=$?
      [ $rc -eq 1 ] && [ "$(said | wc -l)" -eq 1 ] && grep -q -- "$expected" <<< "$(said)" \
        || { kill $server; fail "$name: exit code $rc: $(said)"; }
    done <<TABLE
a web server on the port|tcp://127.0.0.1:$web/can0||^vyr-canplay: what holds 127.0.0.1 port $web is not a virtual CAN bus
nothing on the port|tcp://127.0.0.1:$none/can0||^vyr-canplay: no virtual CAN bus at tcp://127.0.0.1:$none/can0 (nothing takes connections on 127.0.0.1 port $none): .* --host
a refusing host|tcp://127.0.0.2:$none/can0||^vyr-canplay: no virtual CAN bus at tcp://127.0.0.2:$none/can0
a refusing host, hosting asked|tcp://127.0.0.2:$none/can0|--host|^vyr-canplay: cannot join the CAN bus virtualcan tcp://127.0.0.2:$none/can0: Connection refused$
TABLE
    kill $server
    ! listening "$none" || fail "a bus was left hosted on port $none"

    # Lines that are not frames are counted and told, and the play is not called whole.
    start_hub || fail "unreadable lines: the hub did not start"
    { head -n 99 "$work/unpaced.log"; printf 'garbage %d\n' 1 2 3 4 5 6 7; } > "$work/mixed.log"
    "$canplay" --plugin virtualcan --interface "tcp://127.0.0.1:$port/can0" --linger 0 "$work/mixed.log" 2>"$work/player.err"
    rc=$?
    kill $hub_pid
    [ $rc -eq 1 ] || fail "unreadable lines: exit code $rc: $(said)"
    [ "$(said)" = "vyr-canplay: $work/mixed.log: 7 of 106 lines are not candump -l frames and are not played (the first, line 100: \"garbage 1\")
vyr-canplay: sent 99 of 99 frames (7 lines of the logs were not frames)" ] || fail "unreadable lines: $(said)"
    ;;

  tools_arguments)
    # Every tool: -h or --help prints its usage (exit code 0); bad arguments print what is wrong
    # and the usage (exit code 2), never a traceback or another program's raw error, and start
    # nothing.
    mkdir -p "$work/sysroot"
    export VYR_SYSROOT=$work/sysroot
    grab=$build/tools/vyr-grab
    fakepic=$build/tools/vyr-fakepic
    dials=$here/tools/dials/make_dials.py
    out=$work/out
    # The command, as words, and the exit code it must end with.
    while IFS='|' read -r command expected; do
      # shellcheck disable=SC2086
      env -u DISPLAY timeout 60 $command >"$work/out.txt" 2>"$work/err.txt"
      rc=$?
      said=$(cat "$work/out.txt" "$work/err.txt")
      [ $rc -eq "$expected" ] || fail "$command: exit code $rc, not $expected: $said"
      grep -qi usage <<< "$said" || fail "$command: no usage: $said"
      if [ "$expected" -eq 0 ]; then
        [ ! -s "$work/err.txt" ] || fail "$command: printed on stderr: $(cat "$work/err.txt")"
      else
        [ "$(grep -ci usage "$work/err.txt")" -ge 1 ] || fail "$command: the usage is not on stderr: $said"
      fi
      ! grep -q -e Traceback -e "^realpath:" -e "^[a-z]*: unrecognized option" -e "^[a-z]*: invalid option" <<< "$said" \
        || fail "$command: another program's raw error: $said"
    done <<TABLE
$here/tools/vyr-look -h|0
$here/tools/vyr-look --bogus|2
$here/tools/vyr-look a.png b.png|2
$here/tools/vyr-screenshot --help|0
$here/tools/vyr-screenshot -h|0
$here/tools/vyr-screenshot --bogus|2
$here/tools/vyr-screenshot $out.png abc|2
$here/tools/vyr-screenshot $out.png 5 6|2
$here/tools/vyr-live-demo -h|0
$here/tools/vyr-live-demo --bogus|2
$here/tools/vyr-live-demo $out 99999999|2
$here/tools/vyr-live-demo $out notaport|2
$here/tools/vyr-graph-demo -h|0
$here/tools/vyr-graph-demo --bogus|2
$here/tools/vyr-graph-demo $out 0|2
$here/tools/vyr-graph-demo $out 9000 $work/no-such.log|2
$here/tools/vyr-menu-demo -h|0
$here/tools/vyr-menu-demo --bogus|2
$here/tools/vyr-menu-demo $out --port x|2
$here/tools/vyr-menu-demo $out --bogus|2
$here/tools/vyr-menu-demo $out keys:M unknown:step|2
$here/tools/vyr-menu-demo $out wait:x|2
$here/tools/vyr-board-files -h|0
$here/tools/vyr-board-files --bogus|2
$dials --help|0
$dials --bogus|2
$grab -h|0
$grab --bogus|2
$grab --settled x $out.png|2
$build/tools/vyr-canplay -h|0
$build/tools/vyr-canplay --bogus|2
$build/tools/vyr-canplay --settle -5 $out.log|2
$build/tools/vyr-canplay --linger abc $out.log|2
$build/tools/vyr-canplay --drain 1.5 $out.log|2
$build/tools/vyr-canplay --plugin virtualcan --interface garbage $out.log|2
$build/tools/vyr-canplay --plugin nosuch $out.log|2
$fakepic --help|0
$fakepic --bogus|2
$fakepic --heartbeat x|2
$here/scripts/run -h|0
TABLE
    [ ! -e "$out" ] && [ ! -e "$out.png" ] && [ -z "$(ls -A "$work/sysroot")" ] || fail "a refused command wrote: $(ls -A "$work" "$work/sysroot")"

    # A grab without a screen is told in one line, not Qt's abort.
    env -u DISPLAY "$grab" "$out.png" >"$work/out.txt" 2>&1
    rc=$?
    [ $rc -eq 1 ] && [ "$(cat "$work/out.txt")" = "vyr-grab: no screen to grab (DISPLAY is not set): run it with DISPLAY naming the display's X screen, or use tools/vyr-look" ] \
      || fail "vyr-grab without a screen: exit code $rc: $(cat "$work/out.txt")"
    ;;

  board_files_stay_inside)
    # The board files and the stand-ins write nothing outside the sysroot: a sysroot whose tmp
    # leads out is refused, and stand-ins written before it was made a link record nothing there.
    root=$work/sysroot
    mkdir -p "$root" "$work/outside"
    VYR_SYSROOT=$root "$here/tools/vyr-board-files" || fail "the board files were not written"
    rm -rf "$root/tmp"
    ln -s "$work/outside" "$root/tmp"
    for program in sysctl ip; do
      "$root/sbin/$program" -w something >"$work/out" 2>&1
      rc=$?
      [ $rc -ne 0 ] && grep -q "leads out of the board folder: not recorded" "$work/out" \
        || fail "the $program stand-in: exit code $rc: $(cat "$work/out")"
    done
    VYR_SYSROOT=$root "$here/tools/vyr-board-files" >"$work/out" 2>&1
    rc=$?
    [ $rc -eq 1 ] && grep -q "^vyr-board-files: $root/tmp leads out of the board folder $root (to $work/outside): nothing is written there$" "$work/out" \
      || fail "the board files on a tmp that leads out: exit code $rc: $(cat "$work/out")"
    [ -z "$(ls -A "$work/outside")" ] || fail "written outside the sysroot: $(ls -A "$work/outside")"
    ;;

  graph_demo)
    # A short play: the live picture shows the graphs drawn, the later one the cells gone "OFF".
    head -n 200 "$here/tools/demo/graph-demo.log" > "$work/short.log"
    "$here/tools/vyr-graph-demo" "$work/out" "$(free_port)" "$work/short.log" || fail "the graph demo failed"
    for picture in graphs-live graphs-off; do
      [ -s "$work/out/$picture.png" ] || fail "no $picture.png"
      [ "$(stat -c %s "$work/out/$picture.png")" -gt 5000 ] || fail "$picture.png is empty"
    done
    ! cmp -s "$work/out/graphs-live.png" "$work/out/graphs-off.png" || fail "the two pictures are the same"
    grep -q "sent 200 of 200 frames" "$work/out/canplay.log" \
      || fail "the frames did not all leave: $(cat "$work/out/canplay.log")"
    home_untouched
    shots=$build/tool-shots
    mkdir -p "$shots"
    cp "$work/out/graphs-live.png" "$work/out/graphs-off.png" "$shots/"
    ;;

  menu_demo_leaves_nothing)
    # The demo plays frames in a loop and records the bus; when it returns, nothing it started runs.
    port=$(free_port)
    mkdir -p "$work/sysroot"
    VYR_SYSROOT=$work/sysroot "$here/tools/vyr-menu-demo" "$work/out" --port "$port" --record \
      shot:first keys:MDDDDDMDM shot:devices || fail "the menu demo failed"
    [ -s "$work/out/first.png" ] && [ -s "$work/out/devices.png" ] || fail "no pictures"
    left=$(pgrep -af -- "$work|127.0.0.1:$port/" | grep -v -e pgrep -e test_tools.sh || true)
    [ -z "$left" ] || fail "left running: $left"
    ! listening "$port" || fail "the bus port $port is still held"
    home_untouched
    mkdir -p "$build/tool-shots"
    cp "$work/out/first.png" "$build/tool-shots/menu-first.png"
    cp "$work/out/devices.png" "$build/tool-shots/menu-devices.png"
    ;;

  screenshot_fresh_sysroot)
    # An empty folder as the board: the tool makes the board files, gives the display its own bus,
    # serial line and HTTP port, and nothing lands in the caller's folder or stays running.
    mkdir -p "$work/sysroot/sbin" "$work/caller"
    # Start-up's CAN buffer program is slow here, as a loaded board's may be: the start-up view
    # stays on screen meanwhile, steady, and is no picture of the display's page.
    printf '#!/bin/sh\nsleep 2\n' > "$work/sysroot/sbin/sysctl"
    chmod +x "$work/sysroot/sbin/sysctl"
    (cd "$work/caller" && VYR_SYSROOT=$work/sysroot "$here/tools/vyr-screenshot" "$work/shot.png" 60) \
      || fail "the screenshot failed"
    [ "$(stat -c %s "$work/shot.png")" -gt 5000 ] || fail "the picture is empty"
    # A page, not the start-up view that stays while start-up runs.
    QT_QPA_PLATFORM=offscreen "$build/tools/vyr-grab" --is-page "$work/shot.png" || fail "the picture shows no page"
    mkdir -p "$build/tool-shots"
    cp "$work/shot.png" "$build/tool-shots/screenshot-fresh.png"
    [ -z "$(ls -A "$work/caller")" ] || fail "written into the caller's folder: $(ls -A "$work/caller")"
    [ -s "$work/sysroot/opt/VYR/config.json" ] || fail "the display wrote no config.json into the sysroot"
    grep -q " RX \| TX " "$work/sysroot/tmp/vyr-fakepic.log" || fail "nothing on the serial line"
    [ ! -e "$work/sysroot/dev/ttyLP0" ] && [ ! -L "$work/sysroot/dev/ttyLP0" ] || fail "the serial line's link is left"
    [ ! -e "$work/sysroot/tmp/vyr-fakepic.ctl" ] || fail "the control FIFO is left"
    left=$(pgrep -af -- "$work" | grep -v -e pgrep -e test_tools.sh || true)
    [ -z "$left" ] || fail "left running: $left"
    home_untouched
    # Every cache went with the run's private folder: a full board cannot reach one.
    [ ! -e "$work/sysroot/tmp/cache" ] || fail "a cache in the board folder: $(ls -A "$work/sysroot/tmp/cache")"
    ;;

  run_ends_in_order)
    # scripts/run ended by SIGTERM, by Ctrl-C (SIGINT to its whole process group, as a terminal
    # sends it), and by two Ctrl-C 0.2 s apart: the display ends first and in order, then the fake
    # microcontroller, then the screen; the run exits 0, says nothing after its banner and leaves
    # nothing behind. The screen is the run's own: its Xvfb process, and the socket it made (other
    # tests' screens come and go under the same numbers, and the file system hands a new socket the
    # inode number the last one freed: its inode and birth time name it). One run is given its
    # screen's number.
    for signal in TERM INT INT-INT; do
      root=$work/run-$signal
      mkdir -p "$root/sysroot"
      number=
      if [ $signal = TERM ]; then
        number=$(free_screen) || fail "no free X display number"
      fi
      # A job started with & here ignores SIGINT, as a terminal's foreground command does not.
      VYR_XVFB_DISPLAY=$number start_run "$root/sysroot" "$root/out"
      talking() { grep -q " RX " "$root/sysroot/tmp/vyr-fakepic.log" 2>/dev/null; }
      wait_until 240 joined_at_least "$root/sysroot" 1 && wait_until 60 talking \
        || { kill -TERM $run; wait $run; fail "$signal: the display did not start: $(cat "$root/out")"; }
      screen=$(cat "$root/sysroot/tmp/vyr-run.display")
      [ -z "$number" ] || [ "$screen" = ":$number" ] || fail "$signal: the screen is $screen, not the :$number asked for"
      xvfb_pid=$(pgrep -P $run -x Xvfb) || fail "$signal: no Xvfb under the run"
      socket=$(stat -c '%i %w' "/tmp/.X11-unix/X${screen#:}") || fail "$signal: no socket for the screen $screen"
      logged=$(cat "$root"/sysroot/opt/VYR/www/logs/event_logs/*.log | wc -l)
      case $signal in
        TERM) kill -TERM $run ;;
        INT) kill -INT -- -$run ;;
        INT-INT) kill -INT -- -$run; sleep 0.2; kill -INT -- -$run ;;
      esac
      wait $run
      rc=$?
      [ $rc -eq 0 ] || fail "$signal: exit code $rc: $(cat "$root/out")"
      after=$(sed -n '/^  Screen:/,$p' "$root/out" | tail -n +2)
      [ -z "$after" ] || fail "$signal: printed after the banner: $after"
      warnings=$(cat "$root"/sysroot/opt/VYR/www/logs/event_logs/*.log | tail -n +$((logged + 1)) \
        | grep -i -e warning -e critical -e fatal || true)
      [ -z "$warnings" ] || fail "$signal: the event log warns as the display ends: $warnings"
      [ ! -L "$root/sysroot/dev/ttyLP0" ] && [ ! -e "$root/sysroot/tmp/vyr-fakepic.ctl" ] || fail "$signal: the fake's files are left"
      left=$(pgrep -af -- "$root" | grep -v -e pgrep -e test_tools.sh || true)
      [ -z "$left" ] || fail "$signal: left running: $left"
      [ "$(cat "/proc/$xvfb_pid/comm" 2>/dev/null)" != Xvfb ] || fail "$signal: the screen $screen (Xvfb $xvfb_pid) is left"
      [ "$(stat -c '%i %w' "/tmp/.X11-unix/X${screen#:}" 2>/dev/null)" != "$socket" ] \
        || fail "$signal: the screen $screen's socket is left ($(stat -c '%i %w' "/tmp/.X11-unix/X${screen#:}"), was $socket;" \
          "its lock names process $(tr -cd 0-9 2>/dev/null < "/tmp/.X${screen#:}-lock"))"
    done
    home_untouched
    ;;

  run_group_term)
    # A service manager's stop: SIGTERM to the run's whole process group, 20 times.
    group_term() { pause; sent="TERM to the group"; kill -TERM -- -$run; }
    signalled_runs 20 group_term
    ;;

  run_group_hup)
    # A closed terminal: SIGHUP to the run's whole process group, 20 times.
    group_hup() { pause; sent="HUP to the group"; kill -HUP -- -$run; }
    signalled_runs 20 group_hup
    ;;

  run_signal_mix)
    # Two of SIGINT, SIGTERM and SIGHUP, each to the group or to the run alone, 0-200 ms apart, 20 times.
    mix() {
      local signals=(INT TERM HUP) targets=("-- -$run" "$run") first second a b
      first=${signals[RANDOM % 3]} second=${signals[RANDOM % 3]}
      a=${targets[RANDOM % 2]} b=${targets[RANDOM % 2]}
      sent="$first to $a, then $second to $b"
      pause; kill -$first $a; pause; kill -$second $b 2>/dev/null
    }
    signalled_runs 20 mix
    ;;

  run_killed_outright)
    # The run killed with SIGKILL, three times: its keeper ends the display first (its end sees the
    # serial line and the screen still there), then the fake microcontroller, then the screen, and
    # removes the run's folder and screen file; the screen leaves no socket; vyr-look does not
    # follow a screen file a killed run left, and the next run starts.
    fake_build
    for i in 1 2 3; do
      root=$work/killed-$i
      start_fake_run 300
      screen=$(cat "$root/sysroot/tmp/vyr-run.display")
      socket=$(stat -c '%i %w' "/tmp/.X11-unix/X${screen#:}")
      xvfb_pid=$(pgrep -P $run -x Xvfb) || fail "run $i: no Xvfb under the run"
      fakepic_pid=$(pgrep -P $run -f tools/vyr-fakepic) || fail "run $i: no fake microcontroller under the run"
      display_pid=$(sed -n 's/^started //p' "$log")
      runtime=$(tr '\0' '\n' < "/proc/$display_pid/environ" | sed -n 's/^XDG_RUNTIME_DIR=//p')
      [ -d "$runtime" ] || fail "run $i: no runtime folder ($runtime)"
      kill -KILL $run
      wait $run 2>/dev/null
      gone() { local pid; for pid in $display_pid $fakepic_pid $xvfb_pid; do ended $pid || return 1; done; }
      wait_until 60 gone || fail "run $i: left running: $(ps -o pid=,args= -p $display_pid,$fakepic_pid,$xvfb_pid)"
      ended_once_and_first || fail "run $i: the display did not end once and first: $(cat "$log")"
      cleaned() { [ ! -e "$runtime" ] && [ ! -e "$root/sysroot/tmp/vyr-run.display" ]; }
      wait_until 10 cleaned || fail "run $i: left behind: $(ls -d "$runtime" "$root/sysroot/tmp/vyr-run.display" 2>/dev/null)"
      [ "$(stat -c '%i %w' "/tmp/.X11-unix/X${screen#:}" 2>/dev/null)" != "$socket" ] || fail "run $i: the screen $screen's socket is left"
    done
    # A screen file a killed run left behind (its keeper killed with it) misleads no tool.
    printf '%s\n' "$screen" > "$root/sysroot/tmp/vyr-run.display"
    VYR_SYSROOT=$root/sysroot "$here/tools/vyr-look" "$work/look.png" >"$work/look.out" 2>&1
    rc=$?
    [ $rc -eq 1 ] && grep -q "^vyr-look: no display of scripts/run is running on $root/sysroot (the run that left .* has ended)$" "$work/look.out" \
      || fail "vyr-look on a stale screen file: exit code $rc: $(cat "$work/look.out")"
    home_untouched
    ;;

  run_helper_ends)
    # A helper of the run that ends under the display is told when it ends, in the run's words:
    # the fake microcontroller killed, the screen killed (SIGKILL, SIGTERM). The display that lost
    # its screen ends in order with one line naming the X server, the run cleans the screen's
    # socket and exits with the display's code, and no shell's "Killed" shows.
    # A display that crashes leaves its core in its working folder, and its threads' backtraces are shown.
    ulimit -c unlimited 2>/dev/null
    backtrace() {
      local core
      core=$(ls "$1"/opt/VYR/core* 2>/dev/null | head -n 1)
      [ -n "$core" ] && gdb -q -batch -ex "thread apply all bt 20" "$build/vyr" "$core" 2>&1 | grep -v '^\[New LWP'
    }
    # An X server whose process outlives its clients' connections by a second once told to end, as
    # a busy one may: the display that lost it ends first, and the server is told all the same.
    late=$work/late-xvfb
    mkdir -p "$late"
    printf '%s\n' '#!/bin/bash' "$(command -v Xvfb) \"\$@\" &" 'server=$!' \
      "trap 'kill -TERM \$server; wait \$server; sleep 1; exit 0' TERM" 'wait $server' > "$late/Xvfb"
    chmod +x "$late/Xvfb"
    for what in fakepic-KILL xvfb-KILL xvfb-TERM xvfb-TERM+late; do
      root=$work/run-$what
      mkdir -p "$root/sysroot"
      case $what in
        *+late) PATH=$late:$PATH start_run "$root/sysroot" "$root/out" ;;
        *) start_run "$root/sysroot" "$root/out" ;;
      esac
      signal=${what#*-}
      signal=${signal%+*}
      talking() { grep -q " RX " "$root/sysroot/tmp/vyr-fakepic.log" 2>/dev/null; }
      wait_until 240 joined_at_least "$root/sysroot" 1 && wait_until 60 talking \
        || { kill -TERM $run; wait $run; fail "$what: the display did not start: $(cat "$root/out")"; }
      screen=$(cat "$root/sysroot/tmp/vyr-run.display")
      # Another test's screen may take the number at once: the socket is known by its inode and birth.
      socket=$(stat -c '%i %w' "/tmp/.X11-unix/X${screen#:}" 2>/dev/null)
      lock=$(stat -c '%i %w' "/tmp/.X${screen#:}-lock" 2>/dev/null)
      case $what in fakepic-*) name=vyr-fakepic ;; *) name=Xvfb ;; esac
      helper=$(pgrep -P $run -x $name)
      [ -n "$helper" ] || { kill -TERM $run; wait $run; fail "$what: no such helper under the run"; }
      kill -"$signal" "$helper"
      case $what in
        fakepic-*)
          told() { grep -q "^run: the fake microcontroller (vyr-fakepic, process $helper) ended on SIGKILL (exit code 137): the display has lost its serial line" "$root/out"; }
          wait_until 30 told || { kill -TERM $run; wait $run; fail "$what: not told: $(cat "$root/out")"; }
          kill -0 $run 2>/dev/null || fail "$what: the run ended: $(cat "$root/out")"
          kill -TERM $run
          wait $run
          rc=$?
          [ $rc -eq 0 ] || fail "$what: exit code $rc: $(cat "$root/out")" ;;
        xvfb-*)
          wait $run
          rc=$?
          [ $rc -eq 1 ] || fail "$what: exit code $rc: $(cat "$root/out") $(backtrace "$root/sysroot")"
          # Xvfb ends of itself on SIGTERM.
          how="on SIGKILL (exit code 137)"
          [ "$signal" = KILL ] || how="with exit code 0"
          grep -q "^run: the X server $screen (Xvfb, process $helper) ended $how: the display has lost its screen$" "$root/out" \
            && grep -q "^vyr: the X server of its screen (DISPLAY=$screen) went away: the display has ended in order" "$root/out" \
            || fail "$what: not told: $(cat "$root/out")"
          ! grep -q -e "ended on SIG" -e "XIO" <<< "$(grep -v '^run: the X server' "$root/out")" || fail "$what: a crash or raw error: $(cat "$root/out")"
          # Known to be the server's only while its lock named it.
          [ -z "$lock" ] || { [ "$(stat -c '%i %w' "/tmp/.X11-unix/X${screen#:}" 2>/dev/null)" != "$socket" ] \
            && [ "$(stat -c '%i %w' "/tmp/.X${screen#:}-lock" 2>/dev/null)" != "$lock" ]; } \
            || fail "$what: the screen's socket or lock is left"
          # Its orderly end ran: the graph histories saved, the watchdog switched off on the line.
          grep -q "Screen: the X server of DISPLAY=$screen went away; ending in order" <<< "$(VYR_SYSROOT=$root/sysroot log_records Warning)" \
            || fail "$what: the event log does not say it" ;;
      esac
      ! grep -q -e "Killed" -e "line [0-9]*:" "$root/out" || fail "$what: a shell's raw message: $(cat "$root/out")"
      left=$(pgrep -af -- "$root" | grep -v -e pgrep -e test_tools.sh || true)
      [ -z "$left" ] || fail "$what: left running: $left"
    done
    home_untouched
    ;;

  run_bus_not_joined)
    # A bus the display cannot join as it starts is told on the terminal in one line with its
    # cause, and the display runs on and serves: a SocketCAN interface that is not there, a plugin
    # Qt does not have, a port of a host that refuses.
    none=$(free_port)
    # name | plugin | interface | the cause told
    while IFS='|' read -r name plugin interface cause; do
      root=$work/bus-${name// /-}
      mkdir -p "$root/sysroot"
      http=$(free_port)
      VYR_SYSROOT=$root/sysroot VYR_CAN_PLUGIN=$plugin VYR_CAN_INTERFACE=$interface VYR_HTTP_PORT=$http DISPLAY= \
        env --default-signal=INT setsid "$here/scripts/run" >"$root/out" 2>&1 &
      run=$!
      stop() { kill -INT -- -$run 2>/dev/null; wait $run; }
      told() { grep -qs "^vyr: the CAN bus $plugin $interface cannot be joined (" "$root/out"; }
      serves() { [ "$(curl -s "http://127.0.0.1:$http/?version=1")" = 1.21 ]; }
      wait_until 240 told && wait_until 60 serves || { stop; fail "$name: not told, or not served: $(cat "$root/out")"; }
      line=$(grep "^vyr: the CAN bus" "$root/out")
      [ "$(grep -c . <<< "$line")" -eq 1 ] && grep -q -- "(\($cause\)): it keeps trying every second; " <<< "$line" \
        || { stop; fail "$name: the display said: $(cat "$root/out")"; }
      grep -q "CANBus: Failed to connect to interface. $interface (\($cause\))\|CANBus: plugin not found" <<< "$(VYR_SYSROOT=$root/sysroot log_records Warning)" \
        || { stop; fail "$name: the event log has no cause: $(VYR_SYSROOT=$root/sysroot log_records Warning)"; }
      stop
      rc=$?
      [ $rc -eq 0 ] || fail "$name: Ctrl-C: exit code $rc: $(cat "$root/out")"
    done <<TABLE
no such SocketCAN interface|socketcan|vcan9|No such device\|Address family not supported by protocol
no such plugin|nosuchplugin|can0|there is no Qt CAN bus plugin nosuchplugin; there are .*virtualcan.*
a refusing host|virtualcan|tcp://127.0.0.2:$none/can0|Connection refused
TABLE
    ;;

  run_board_full)
    # A board folder on a full file system, and on one with 4 KB free once its board files are
    # there: the run tells the first in one line with the cure and starts nothing; on the second
    # the display says it is full, draws and serves (no cache of Mesa or Qt on the board to end it)
    # and ends in order on Ctrl-C.
    unshare -m true 2>/dev/null || skip "a file system of its own needs a mount namespace (unshare -m)"
    board=$work/board
    mkdir -p "$board"
    # Runs the run ($3: in the background or not) on a 1 MB file system at $board, which the
    # commands $2 prepare first, its output in $1.
    on_small_board() {
      local out=$1 prepare=$2 background=${3:-}
      # shellcheck disable=SC2016
      set -- unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs "$1" && cd "$1" && sh -c "$2" && cd / && shift 2 && exec "$@"' \
        sh "$board" "$prepare" env VYR_SYSROOT=$board VYR_CAN_INTERFACE="tcp://127.0.0.1:$(free_port)/can0" \
        VYR_HTTP_PORT=$http DISPLAY= env --default-signal=INT setsid "$here/scripts/run"
      if [ -n "$background" ]; then "$@" >"$out" 2>&1 & run=$!; else timeout 120 "$@" >"$out" 2>&1; fi
    }
    fill='dd if=/dev/zero of=fill bs=4096 2>/dev/null; true'
    http=$(free_port)
    on_small_board "$work/full.out" "$fill"
    rc=$?
    [ $rc -eq 1 ] && [ "$(cat "$work/full.out")" = "run: the board folder $board is full (No space left on device): free some space there, or give it another folder with VYR_SYSROOT=<folder>" ] \
      || fail "full: exit code $rc: $(cat "$work/full.out")"

    # The board files as an earlier run left them, then filled but for 4 KB, which the run's screen
    # file takes.
    prepare="mkdir -p tmp opt/VYR dev && printf KOVYR000001 > opt/VYR/serial && echo 1 > tmp/vyr-run.lock \
      && VYR_SYSROOT=\$PWD '$here/tools/vyr-board-files' && $fill && truncate -s -4096 fill"
    on_small_board "$work/almost.out" "$prepare" background
    stop() { kill -INT -- -$run 2>/dev/null; wait $run; }
    serves() { kill -0 $run 2>/dev/null && [ "$(curl -s "http://127.0.0.1:$http/?version=1")" = 1.21 ]; }
    told() { grep -q "^vyr: the board folder $board/opt/VYR is full (" "$work/almost.out"; }
    wait_until 240 serves && wait_until 60 told || { stop; fail "4 KB free: not served or not told: $(cat "$work/almost.out")"; }
    # Past its first frames.
    screen=$(sed -n 's/^  Screen: *Xvfb \(:[0-9]*\).*/\1/p' "$work/almost.out")
    drawn() { DISPLAY=$screen "$build/tools/vyr-grab" --settled 5 "$work/almost.png" 2>/dev/null; }
    wait_until 60 drawn || { stop; fail "4 KB free: nothing drawn: $(cat "$work/almost.out")"; }
    stop
    rc=$?
    [ $rc -eq 0 ] || fail "4 KB free: exit code $rc: $(cat "$work/almost.out")"
    ! grep -q "ended on SIG" "$work/almost.out" || fail "4 KB free: the display crashed: $(cat "$work/almost.out")"
    home_untouched
    ;;

  run_holds_its_board)
    # A second run, and a tool, on a board folder a run is using are refused with a plain line and
    # take nothing of it; once the run has ended, also by its display's crash, the folder is free.
    board=$work/board
    mkdir -p "$board"
    start_run "$board" "$work/first.out"
    first=$run
    wait_until 240 joined_at_least "$board" 1 \
      || { kill -TERM $first; wait $first; fail "the run did not start: $(cat "$work/first.out")"; }
    fifo=$(stat -c %i "$board/tmp/vyr-fakepic.ctl")
    line=$(readlink "$board/dev/ttyLP0")
    screen=$(cat "$board/tmp/vyr-run.display")
    # Bounded, for a run that is not refused goes on until it is ended. It is refused before it
    # sets up or builds anything: the set-up and the build it would run are spied on.
    spy "$work/spy" dpkg-query cmake ninja npm
    PATH=$work/spy:$PATH VYR_SYSROOT=$board VYR_CAN_INTERFACE="tcp://127.0.0.1:$(free_port)/can0" \
      VYR_HTTP_PORT=$(free_port) DISPLAY= timeout 120 "$here/scripts/run" >"$work/second.out" 2>&1
    rc=$?
    [ ! -e "$work/spy/used" ] || fail "the second run set up or built before it was refused: $(cat "$work/spy/used")"
    VYR_SYSROOT=$board timeout 120 "$here/tools/vyr-screenshot" "$work/shot.png" 5 >"$work/tool.out" 2>&1
    tool_rc=$?
    [ $rc -eq 1 ] || fail "the second run exited with $rc: $(cat "$work/second.out")"
    grep -q "run: the board folder $board is in use by another run (process $first)" "$work/second.out" \
      || fail "the second run said: $(cat "$work/second.out")"
    [ $tool_rc -eq 1 ] && grep -q "vyr-screenshot: the board folder $board is in use" "$work/tool.out" \
      || fail "the screenshot tool exited with $tool_rc: $(cat "$work/tool.out")"
    kill -0 $first 2>/dev/null || fail "the first run ended: $(cat "$work/first.out")"
    [ "$(stat -c %i "$board/tmp/vyr-fakepic.ctl")" = "$fifo" ] && [ "$(readlink "$board/dev/ttyLP0")" = "$line" ] \
      && [ "$(cat "$board/tmp/vyr-run.display")" = "$screen" ] \
      || fail "the first run's key FIFO, serial line or screen marker changed"
    [ "$(joined "$board")" -eq 1 ] || fail "a second display joined the bus"
    kill -TERM $first
    wait $first
    flock -n "$board/tmp/vyr-run.lock" true || fail "the board is still taken after the run ended"

    start_run "$board" "$work/third.out"
    wait_until 240 joined_at_least "$board" 2 \
      || { kill -TERM $run; wait $run; fail "the third run did not start: $(cat "$work/third.out")"; }
    display=$(pgrep -P $run -x vyr) || { kill -TERM $run; wait $run; fail "no display under the run"; }
    kill -KILL "$display"
    wait $run
    grep -q "^run: the display ended on SIGKILL (exit code 137); its event log: $board/opt/VYR/www/logs/event_logs/" "$work/third.out" \
      || fail "the crash was not told: $(cat "$work/third.out")"
    flock -n "$board/tmp/vyr-run.lock" true || fail "the board is still taken after the display crashed"
    # Nor is the serial line's lock file left in the system's lock folder.
    lock=LCK..${board//\//_}_dev_ttyLP0
    left=$(ls /var/lock/"$lock" /run/lock/"$lock" /tmp/"$lock" 2>/dev/null || true)
    [ -z "$left" ] || fail "the serial line's lock file is left: $left"
    home_untouched
    ;;

  run_http_port_taken)
    # Another program holds the HTTP port as the run starts: the banner says whose answer curl gets
    # there, the display says once on the terminal that it cannot serve and keeps trying, and it
    # serves within seconds of the port's release.
    board=$work/board
    http=$(free_port)
    mkdir -p "$board" "$work/site"
    echo 'another program' > "$work/site/index.html"
    python3 -m http.server "$http" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
    holder=$!
    wait_until 60 listening "$http" || { kill $holder; fail "the other program did not start"; }
    VYR_SYSROOT=$board VYR_CAN_INTERFACE="tcp://127.0.0.1:$(free_port)/can0" VYR_HTTP_PORT=$http DISPLAY= \
      env --default-signal=INT setsid "$here/scripts/run" >"$work/run.out" 2>&1 &
    run=$!
    stop() { kill -INT -- -$run 2>/dev/null; wait $run; }
    told() { grep -q "^vyr: the HTTP control server cannot listen on port $http (.*): it keeps trying" "$work/run.out"; }
    wait_until 240 joined_at_least "$board" 1 && wait_until 60 told \
      || { kill $holder; stop; fail "the display did not start or did not say so: $(cat "$work/run.out")"; }
    grep -q "(another program holds port $http: what answers there is that program" "$work/run.out" \
      || { kill $holder; stop; fail "the banner does not say whose answer curl gets: $(cat "$work/run.out")"; }
    [ "$(curl -s "http://127.0.0.1:$http/")" = "another program" ] || { kill $holder; stop; fail "the other program's port was taken"; }
    kill $holder
    wait $holder
    serves() { [ "$(curl -s "http://127.0.0.1:$http/?version=1")" = 1.21 ]; }
    wait_until 15 serves || { stop; fail "not served 15 s after the port was freed: $(cat "$work/run.out")"; }
    stop
    rc=$?
    [ $rc -eq 0 ] || fail "Ctrl-C: exit code $rc: $(cat "$work/run.out")"
    [ "$(grep -c "cannot listen on port" "$work/run.out")" -eq 1 ] && grep -qx "vyr: the HTTP control server now listens on port $http" "$work/run.out" \
      || fail "the terminal was not told once, or not told of the end: $(cat "$work/run.out")"
    [ "$(VYR_SYSROOT=$board log_records "Warning: WebSocket: Could not start" | wc -l)" -eq 1 ] \
      || fail "the event log did not warn once: $(VYR_SYSROOT=$board log_records Warning)"
    ;;

  run_no_x_server)
    # DISPLAY names a screen no X server serves: one line with the cure, exit 1, before anything
    # is set up or built. An X server there refuses the display: it aborts as it starts, and the
    # run names that in one line with the cure, never a shell's "Aborted", and leaves nothing.
    board=$work/board
    mkdir -p "$board"
    number=$(free_screen) || fail "no free X display number"
    spy "$work/spy" dpkg-query cmake ninja npm
    ports() { echo "VYR_CAN_INTERFACE=tcp://127.0.0.1:$(free_port)/can0 VYR_HTTP_PORT=$(free_port)"; }
    env PATH=$work/spy:$PATH VYR_SYSROOT=$board $(ports) DISPLAY=:$number timeout 120 "$here/scripts/run" >"$work/none.out" 2>&1
    rc=$?
    [ $rc -eq 1 ] || fail "no X server: exit code $rc: $(cat "$work/none.out")"
    [ "$(wc -l < "$work/none.out")" -eq 1 ] \
      && grep -q "^run: no X server answers on DISPLAY=:$number (.*): unset DISPLAY to draw on a private Xvfb screen" "$work/none.out" \
      || fail "no X server: the run said: $(cat "$work/none.out")"
    [ ! -e "$work/spy/used" ] || fail "no X server: set up or built first: $(cat "$work/spy/used")"

    xauth -q -f "$work/xauth" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>/dev/null
    Xvfb -displayfd 3 -auth "$work/xauth" -nolisten tcp 3>"$work/screen" >/dev/null 2>&1 &
    refusing=$!
    wait_until 60 test -s "$work/screen" || { kill $refusing; fail "the refusing X server did not start"; }
    screen=:$(cat "$work/screen")
    env VYR_SYSROOT=$board $(ports) DISPLAY=$screen XAUTHORITY=$work/no-such-file timeout 120 "$here/scripts/run" >"$work/refused.out" 2>&1
    rc=$?
    kill $refusing
    wait $refusing
    [ $rc -eq 134 ] || fail "refused: exit code $rc: $(cat "$work/refused.out")"
    # After the banner, beside what the X library itself prints: one line, the display's or the run's.
    told=$(sed -n '/^  Screen:/,$p' "$work/refused.out" | grep -E '^(vyr|run): ')
    [ "$(grep -c . <<< "$told")" -eq 1 ] && grep -q "display $screen\|DISPLAY=$screen" <<< "$told" && grep -q "DISPLAY" <<< "$told" \
      || fail "refused: not one line naming the screen and what to do: $(cat "$work/refused.out")"
    ! grep -q Aborted "$work/refused.out" || fail "refused: a shell's Aborted: $(cat "$work/refused.out")"
    left=$(pgrep -af -- "$board" | grep -v -e pgrep -e test_tools.sh || true)
    [ -z "$left" ] || fail "refused: left running: $left"
    home_untouched
    ;;

  run_board_not_writable)
    # A board folder the run cannot write, another user's or on a read-only file system (an
    # earlier run's board there): one line with its cause and the cure, exit 1, before anything is
    # set up or built.
    can_be_nobody || skip "being another user needs root, the user nobody and a checkout that user can reach"
    unshare -m true 2>/dev/null || skip "a read-only mount of its own needs a mount namespace (unshare -m)"
    chmod 755 "$work"
    spy "$work/spy" dpkg-query cmake ninja npm
    chmod 777 "$work/spy"
    mkdir -p "$work/theirs" "$work/ro/tmp" "$work/ro/opt/VYR"
    : > "$work/ro/tmp/vyr-run.lock"
    refused() {
      local board=$1 cause=$2
      shift 2
      "$@" env PATH=$work/spy:$PATH VYR_SYSROOT=$board VYR_CAN_INTERFACE=tcp://127.0.0.1:9/can0 VYR_HTTP_PORT=9 \
        DISPLAY= timeout 120 "$here/scripts/run" >"$work/out" 2>&1
      rc=$?
      [ $rc -eq 1 ] || fail "$cause: exit code $rc: $(cat "$work/out")"
      [ "$(cat "$work/out")" = "run: cannot write the board folder $board ($cause): give it a writable folder with VYR_SYSROOT=<folder>" ] \
        || fail "$cause: the run said: $(cat "$work/out")"
      [ ! -e "$work/spy/used" ] || fail "$cause: set up or built first: $(cat "$work/spy/used")"
    }
    refused "$work/theirs" "Permission denied" "${as_nobody[@]}"
    # The mount is the namespace's own and goes with it.
    refused "$work/ro" "Read-only file system" unshare -m sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$work/ro"
    ;;

  run_by_another_user)
    # A user who may not write the built checkout runs it, as the set-up's message says: the build
    # is used as it is, without its lock, the board goes to a folder of that user's own, the
    # display joins its bus and serves, and Ctrl-C ends the run with exit 0, leaving nothing.
    can_be_nobody || skip "being another user needs root, the user nobody and a checkout that user can reach"
    chmod 755 "$work"
    mkdir -m 1777 "$work/tmp"
    board=$work/tmp/vyr-run-sysroot-$(id -u nobody)
    http=$(free_port)
    "${as_nobody[@]}" env TMPDIR="$work/tmp" VYR_CAN_INTERFACE="tcp://127.0.0.1:$(free_port)/can0" VYR_HTTP_PORT=$http DISPLAY= \
      env --default-signal=INT setsid "$here/scripts/run" >"$work/run.out" 2>&1 &
    run=$!
    stop() { kill -INT -- -$run 2>/dev/null; wait $run; }
    wait_until 240 joined_at_least "$board" 1 || { stop; fail "the display did not start: $(cat "$work/run.out")"; }
    [ "$(curl -s "http://127.0.0.1:$http/?version=1")" = 1.21 ] || { stop; fail "no answer over HTTP"; }
    grep -q "^build: $build is $(stat -c %U "$build")'s and this user may not write it: using it as it was built" "$work/run.out" \
      && grep -q "Board files: $board" "$work/run.out" || { stop; fail "the run said: $(cat "$work/run.out")"; }
    [ "$(stat -c %U "$board/opt/VYR/config.json")" = nobody ] || { stop; fail "the board is not the user's own"; }
    started=$(pgrep -P $run | tr '\n' ' ')
    stop
    rc=$?
    [ $rc -eq 0 ] || fail "Ctrl-C: exit code $rc: $(cat "$work/run.out")"
    for pid in $started; do
      ended $pid || fail "process $pid is left: $(ps -o stat=,args= -p $pid)"
    done
    home_untouched
    ;;

  build_waits_for_another)
    # Two builds in one build folder (scripts/run's and scripts/test's, say): the second waits,
    # saying so, until the first has ended, and only then runs CMake.
    mkdir -p "$work/build" "$work/bin"
    printf '#!/bin/sh\necho "$*" >> "%s/cmake-used"\n' "$work" > "$work/bin/cmake"
    chmod +x "$work/bin/cmake"
    exec 9>>"$work/build/.vyr-build.lock"
    flock 9
    PATH=$work/bin:$PATH VYR_BUILD_DIR=$work/build "$here/scripts/build" vyr >"$work/build.out" 2>&1 &
    second=$!
    waiting() { grep -qs "build: waiting for another build in $work/build to end" "$work/build.out"; }
    wait_until 60 waiting || { kill $second; fail "the second build did not wait: $(cat "$work/build.out")"; }
    [ ! -e "$work/cmake-used" ] || { kill $second; fail "the second build ran CMake under the first"; }
    exec 9>&-
    wait $second || fail "the second build failed: $(cat "$work/build.out")"
    [ "$(grep -c . "$work/cmake-used")" -eq 2 ] || fail "CMake ran: $(cat "$work/cmake-used")"
    ;;

  setup_names_what_is_missing)
    # Run by another user than root with a package missing, setup names it, says that installing
    # needs root, and leaves apt alone.
    mkdir -p "$work/bin"
    cat > "$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
# Every package installed but xauth, libgpiod-dev of version 2.
case "$*" in *Version*) echo 2.1.3; exit 0 ;; esac
rc=0
for p; do
  case $p in
    -*) ;;
    xauth) echo "dpkg-query: no packages found matching $p" >&2; rc=1 ;;
    *) echo "$p install ok installed" ;;
  esac
done
exit $rc
FAKE
    printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 && exit 0\nexec /usr/bin/id "$@"\n' > "$work/bin/id"
    printf '#!/bin/sh\necho "$@" >> "%s/apt-used"\nexit 100\n' "$work" > "$work/bin/apt-get"
    chmod +x "$work/bin/"*
    PATH=$work/bin:$PATH bash "$here/scripts/setup" >"$work/setup.out" 2>&1
    rc=$?
    [ $rc -eq 1 ] || fail "setup exited with $rc: $(cat "$work/setup.out")"
    grep -qx "  xauth" "$work/setup.out" || fail "the missing package is not named: $(cat "$work/setup.out")"
    grep -q "installing them needs root" "$work/setup.out" || fail "root is not mentioned: $(cat "$work/setup.out")"
    [ "$(grep -c . "$work/setup.out")" -eq 3 ] || fail "more than the missing package named: $(cat "$work/setup.out")"
    [ ! -e "$work/apt-used" ] || fail "apt was run: $(cat "$work/apt-used")"
    ;;

  setup_says_what_it_could_not_do)
    # A fresh checkout's set-up with an empty home fills the node modules and writes nothing in the
    # home (npm's cache and logs, node-gyp's headers: all in the checkout); run by a user who may
    # not write the checkout, it shows npm's error and what to do instead of exiting in silence.
    checkout=$work/checkout
    mkdir -p "$checkout/scripts" "$checkout/tests/peer" "$checkout/resources/fonts-src"
    cp "$here/scripts/setup" "$checkout/scripts/"
    cp "$here"/tests/peer/package*.json "$checkout/tests/peer/"
    cp "$here"/resources/fonts-src/package*.json "$checkout/resources/fonts-src/"
    if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
      chmod 755 "$work"
      setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="$HOME" \
        bash "$checkout/scripts/setup" >"$work/denied.out" 2>&1
      rc=$?
      [ $rc -eq 1 ] || fail "setup by another user exited with $rc: $(cat "$work/denied.out")"
      grep -q "could not install the node modules of $checkout/tests/peer" "$work/denied.out" \
        && grep -q "EACCES" "$work/denied.out" && grep -q "run scripts/setup as a user who can write the checkout" "$work/denied.out" \
        || fail "setup by another user said: $(cat "$work/denied.out")"
    fi
    bash "$checkout/scripts/setup" >"$work/setup.out" 2>&1 || fail "setup failed: $(cat "$work/setup.out")"
    [ ! -s "$work/setup.out" ] || fail "setup was not quiet: $(cat "$work/setup.out")"
    [ -d "$checkout/tests/peer/node_modules/@canboat/canboatjs" ] && [ -d "$checkout/resources/fonts-src/node_modules" ] \
      || fail "the node modules were not installed"
    home_untouched
    ;;

  first_five_minutes)
    # The README's first five minutes with an empty home, on a board folder, bus and HTTP port of
    # the test's own: the run starts, the demo instrument plays, a value reads over HTTP, the screen
    # is saved, a key opens the menu, the logs are where the README says and carry no noise; Ctrl-C
    # ends the run with the display's code.
    board=$work/board
    port=$(free_port)
    http=$(free_port)
    bus="tcp://127.0.0.1:$port/can0"
    mkdir -p "$board"
    VYR_SYSROOT=$board VYR_CAN_INTERFACE=$bus VYR_HTTP_PORT=$http DISPLAY= \
      env --default-signal=INT setsid "$here/scripts/run" >"$work/run.out" 2>&1 &
    run=$!
    stop() { kill -INT -- -$run 2>/dev/null; wait $run; }
    wait_until 240 joined_at_least "$board" 1 || { stop; fail "the display did not start: $(cat "$work/run.out")"; }
    grep -q "Board files: $board" "$work/run.out" && grep -q "HTTP: .*127.0.0.1:$http" "$work/run.out" \
      || { stop; fail "the banner does not say where things are: $(cat "$work/run.out")"; }
    "$canplay" --plugin virtualcan --interface "$bus" --settle 1000 --pace "$here/tools/demo/demo.log" 2>"$work/canplay.err" &
    player=$!
    reads() { curl -s "http://127.0.0.1:$http/?fieldid=73,79,uptime" | grep -q "^79= *[0-9]"; }
    wait_until 120 reads || { kill $player; stop; fail "no value over HTTP: $(curl -s "http://127.0.0.1:$http/?fieldid=73,79,uptime")"; }
    listed() { curl -s "http://127.0.0.1:$http/?fieldid=candevices" | grep -q "VYR Demo Instrument"; }
    wait_until 60 listed || { kill $player; stop; fail "the demo instrument is not listed"; }
    VYR_SYSROOT=$board "$here/tools/vyr-look" "$work/before.png" >/dev/null 2>&1 || { kill $player; stop; fail "vyr-look failed"; }
    echo 'press 8 100' > "$board/tmp/vyr-fakepic.ctl"
    menu() { curl -s "http://127.0.0.1:$http/?fieldid=uptime" >/dev/null && VYR_SYSROOT=$board "$here/tools/vyr-look" "$work/menu.png" >/dev/null 2>&1 \
      && ! cmp -s "$work/before.png" "$work/menu.png"; }
    wait_until 60 menu || { kill $player; stop; fail "the screen did not change on the Menu key"; }
    wait $player
    rc=$?
    [ $rc -eq 0 ] && grep -q "sent \([0-9]*\) of \1 frames" "$work/canplay.err" || { stop; fail "the demo player: $(cat "$work/canplay.err")"; }
    stop
    rc=$?
    [ $rc -eq 0 ] || fail "Ctrl-C: exit code $rc: $(cat "$work/run.out")"
    log=$(cat "$board"/opt/VYR/www/logs/event_logs/*.log)
    [ -f "$board/opt/VYR/config.ini" ] && [ -f "$board/tmp/vyr-can-buffers.log" ] || fail "config.ini or vyr-can-buffers.log missing"
    grep -q "Not simulated on this machine" <<< "$log" || fail "the event log does not name what is not simulated"
    noise=$(grep -e "Failed to open/write GPIO" -e "client connected" -e 'simulated)\\n' <<< "$log" || true)
    [ -z "$noise" ] || fail "noise in the event log: $noise"
    [ ! -e "$board/opt/VYR/critical.log" ] || fail "a critical.log without a critical event: $(cat "$board/opt/VYR/critical.log")"
    home_untouched
    ;;

  readme_browser_home)
    # The README's browser one-liners, run as written (the address a page server of the test's own,
    # the picture in the test's folder) with an empty home: each gets the page, and the home stays empty.
    port=$(free_port)
    mkdir -p "$work/site"
    echo '<html><body><p id="devices">VYR Demo Instrument</p></body></html>' > "$work/site/index.html"
    python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
    server=$!
    wait_until 60 listening "$port" || { kill $server; fail "the page server did not start"; }
    lines=$(grep '^    .*chromium --headless' "$here/README.md" | sed "s#http://127.0.0.1:8080/#http://127.0.0.1:$port/#; s#/tmp/devices.png#$work/devices.png#")
    [ "$(grep -c chromium <<< "$lines")" -ge 3 ] || { kill $server; fail "the README's browser lines: $lines"; }
    while IFS= read -r line; do
      out=$(cd "$work" && timeout 120 bash -c "$line" 2>/dev/null)
      case $line in
        *--dump-dom*) grep -q "VYR Demo Instrument" <<< "$out" || { kill $server; fail "no page from: $line"; } ;;
      esac
    done <<< "$lines"
    kill $server
    [ -s "$work/devices.png" ] || fail "no picture from the screenshot line"
    home_untouched
    ;;

  xvfb_test_ends_its_server)
    # The tests' X server wrapper ends its server and leaves nothing in /tmp, also when the program
    # under it has removed the folder of its X authority (as a cleanup of /tmp would).
    sh "$here/tests/support/xvfb-test" 320x240x24 \
      sh -c 'echo "$DISPLAY" > "$1"; rm -rf "$(dirname "$XAUTHORITY")"' sh "$work/display" \
      || fail "the program under xvfb-test failed"
    display=$(cat "$work/display")
    [ -n "$display" ] || fail "no display given"
    n=${display#:}
    wait_until 30 sh -c "! pgrep -f '^Xvfb $display ' >/dev/null" || fail "the X server of $display still runs"
    [ ! -e "/tmp/.X$n-lock" ] || fail "the X server's lock /tmp/.X$n-lock stayed"
    [ ! -e "/tmp/.X11-unix/X$n" ] || fail "the X server's socket /tmp/.X11-unix/X$n stayed"
    ;;

  not_built)
    # Every tool that runs the display says plainly that it has not been built.
    mkdir -p "$work/sysroot" "$work/empty-build"
    for tool in vyr-live-demo vyr-screenshot vyr-menu-demo vyr-graph-demo vyr-look; do
      message=$(VYR_BUILD_DIR=$work/empty-build VYR_SYSROOT=$work/sysroot "$here/tools/$tool" "$work/out.png" 2>&1)
      rc=$?
      [ $rc -ne 0 ] || fail "$tool exited 0"
      grep -q "is not built: run scripts/build" <<< "$message" || fail "$tool said: $message"
    done
    ;;

  *)
    echo "usage: $0 canplay_every_frame|canplay_other_node|canplay_refused_frame|canplay_bus_trouble|tools_arguments|board_files_stay_inside|graph_demo|menu_demo_leaves_nothing|" \
      "screenshot_fresh_sysroot|run_ends_in_order|run_group_term|run_group_hup|run_signal_mix|run_killed_outright|run_helper_ends|run_bus_not_joined|run_board_full|run_holds_its_board|run_http_port_taken|" \
      "run_no_x_server|run_board_not_writable|run_by_another_user|build_waits_for_another|" \
      "setup_names_what_is_missing|setup_says_what_it_could_not_do|first_five_minutes|readme_browser_home|not_built" >&2
    exit 2 ;;
esac
echo "PASS: $1"
