# Helpers for the terminal tests: the real pptest binary in a private tmux
# server (its own socket, no configuration), 80x25, with TERM=tmux-256color
# and no ESC delay, in a scratch directory. Source it from a test script that
# was started as `bash script.sh /path/to/pptest`; the server and the scratch
# directory go away when the script ends, however it ends.
#
# Screen rows are 1-based and captured with their trailing blanks, so a row
# compares exactly.

set -euo pipefail

PPTEST=$(realpath "${1:?usage: bash $0 /path/to/pptest}")
# The case of a script whose cases run side by side (tt_side_by_side): the
# script runs once more per case as `bash script.sh PPTEST --case CASE`.
TT_CASE=""
[[ ${2:-} == --case ]] && TT_CASE=${3:?--case needs a case}
TT_SOCKET="pptest-term-$$-$RANDOM"
TT_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pptest-term.XXXXXX")
TT_TIMEOUT=${TT_TIMEOUT:-20}   # seconds to wait for anything to appear
# The station discards keys typed ahead of every key read. It marks in the
# simulated rig's state file (PPTEST_RIG_STATE, here rig-state in the scratch
# directory) each wait for a key, after its screen is up to date and keys
# typed ahead are gone; tt_keys sends a key only into such a wait, begun
# after the keys before it. Nothing waits a guessed time.
TT_RIG_STATE=$TT_DIR/rig-state
TT_KEY_WAITS=0          # the station's key waits so far, as last read
TT_KEY_WAITING=0        # 1 when the station waited for a key at that read
TT_KEY_WAITS_AT_SEND=0  # the station's key waits when keys were last sent
export LC_ALL=C.UTF-8

tt_tmux() { tmux -L "$TT_SOCKET" -f /dev/null "$@"; }

tt_cleanup() {
  tt_tmux kill-server >/dev/null 2>&1 || true
  if [[ -n $TT_RESULTS_DISK ]]; then
    fsfreeze -u "$TT_RESULTS_DISK" 2>/dev/null || true
    umount "$TT_RESULTS_DISK" 2>/dev/null || umount -l "$TT_RESULTS_DISK" 2>/dev/null || true
  fi
  # tmux leaves the socket file of a killed server behind.
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$TT_SOCKET"
  rm -rf "$TT_DIR"
}
trap tt_cleanup EXIT

tt_fail() {
  echo "FAIL${TT_CASE:+ ($TT_CASE)}: $*" >&2
  if tt_tmux has-session -t station 2>/dev/null; then
    echo "--- screen ---" >&2
    tt_tmux capture-pane -p -t station >&2 || true
    echo "--------------" >&2
  fi
  exit 1
}

# tt_side_by_side CASE...: run the script once for each CASE, all at the
# same time, each in its own tmux server and scratch directory; pass when
# every one passes. In each copy this returns with TT_CASE set to its case
# (the script then runs that case); in the script as started it waits for
# the copies and ends the script. The copies share TT_SHARED_DIR (the
# scratch directory of the script as started), where one case may leave
# what another compares with (tt_share, tt_wait_shared).
tt_side_by_side() {
  [[ -n $TT_CASE ]] && return 0
  export TT_SHARED_DIR=$TT_DIR
  local pids=() cases=("$@") failed=() i
  for i in "${!cases[@]}"; do
    bash "$0" "$PPTEST" --case "${cases[i]}" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do wait "${pids[i]}" || failed+=("${cases[i]}"); done
  ((${#failed[@]} == 0)) || { echo "FAIL: the cases ${failed[*]}" >&2; exit 1; }
  echo "ok"
  exit 0
}

# tt_share NAME: standard input as NAME in TT_SHARED_DIR, for the other
# cases of the script; it appears whole or not at all.
tt_share() {
  cat >"$TT_SHARED_DIR/$1.part" && mv "$TT_SHARED_DIR/$1.part" "$TT_SHARED_DIR/$1"
}

# tt_wait_shared NAME: wait until another case has shared NAME (it may take
# as long as that case's whole run: TT_TIMEOUT counts from the call).
tt_wait_shared() { tt_wait_until "no case shared $1" test -e "$TT_SHARED_DIR/$1"; }

# tt_start [-x COLUMNS] [-y ROWS] COMMAND...: start the server with one
# session that runs COMMAND (a shell command line) in the scratch directory.
# The pane stays when COMMAND ends, so its last screen can still be read. A
# station in it marks its key waits in rig-state when COMMAND gives it
# PPTEST_RIG_STATE=rig-state (tt_start_station does); the file of an earlier
# station goes first.
tt_start() {
  local width=80 height=25
  while [[ $# -gt 0 ]]; do
    case $1 in
      -x) width=$2; shift 2 ;;
      -y) height=$2; shift 2 ;;
      *) break ;;
    esac
  done
  rm -f "$TT_RIG_STATE"
  TT_KEY_WAITS=0 TT_KEY_WAITING=0 TT_KEY_WAITS_AT_SEND=0
  tt_tmux start-server \; \
    set -s escape-time 0 \; \
    set -g default-terminal tmux-256color \; \
    set -g status off \; \
    set -g remain-on-exit on \; \
    set -g history-limit 0 \; \
    new-session -d -s station -x "$width" -y "$height" -c "$TT_DIR" -e "PPTEST_RIG_STATE=$TT_RIG_STATE" "$*"
}

# tt_start_station [-x COLUMNS] [-y ROWS] [-C DIR] [NAME=VALUE...]
# [--OPTION=VALUE...] [-- OPTION...]: the station on the simulated rig, as an
# operator starts it (in DIR, by default the scratch directory), with the
# environment changed by the NAME=VALUE words and the station's own options
# as --OPTION=VALUE words or after -- (such as --scenario FILE). A shell
# waits for it and keeps its exit status (in exit-status); its standard
# error goes to the file stderr; it marks its key waits in rig-state (all
# three in the scratch directory).
tt_start_station() {
  local size=() env=() options="" dir=$TT_DIR
  while [[ $# -gt 0 ]]; do
    case $1 in
      -x | -y) size+=("$1" "$2"); shift 2 ;;
      -C) dir=$2; shift 2 ;;
      --) shift; options+=$(printf ' %q' "$@"); break ;;
      --*) options+=" $(printf '%q' "$1")"; shift ;;
      *=*) env+=("$1"); shift ;;
      *) tt_fail "tt_start_station: unknown argument $1" ;;
    esac
  done
  rm -f "$TT_DIR/exit-status" "$TT_DIR/station-pid"
  tt_start "${size[@]}" \
    "cd $(printf %q "$dir") && ${env[*]} sh -c 'echo \$\$ >$TT_DIR/station-pid; exec \"\$0\" --sim$options' '$PPTEST' 2>$TT_DIR/stderr; echo \$? >$TT_DIR/exit-status"
}

# tt_results_disk WHAT: an ext4 disk image of 16 MiB mounted (loop) on
# $TT_DIR/results, for a test of a results disk that fills up or freezes;
# it goes with the scratch directory. Root and mkfs.ext4 are needed: without
# them, or without loop mounts, the script says it skipped WHAT and ends.
tt_results_disk() {
  [[ $(id -u) == 0 ]] && command -v mkfs.ext4 >/dev/null || { echo "skipped: $1 (needs root and mkfs.ext4)"; exit 0; }
  truncate -s 16M "$TT_DIR/results.img"
  mkfs.ext4 -q -F "$TT_DIR/results.img"
  mkdir "$TT_DIR/results"
  mount -o loop "$TT_DIR/results.img" "$TT_DIR/results" || { echo "skipped: $1 (no loop mount here)"; exit 0; }
  TT_RESULTS_DISK=$TT_DIR/results
}
TT_RESULTS_DISK=""

# The process id of the station started by tt_start_station.
tt_station_pid() {
  tt_wait_until "the station did not start" test -s "$TT_DIR/station-pid"
  cat "$TT_DIR/station-pid"
}

# tt_nap N: the pause before look N + 1 at something awaited: 10 ms at
# first, then longer, up to 100 ms, so that a long wait (a high-voltage
# test's 35 s) costs the machine little and a short one ends at once.
tt_nap() {
  local naps=(0.01 0.01 0.02 0.02 0.04 0.04 0.07 0.07 0.1)
  sleep "${naps[$(($1 < 8 ? $1 : 8))]}"
}

# tt_read_key_wait: the station's key-wait mark into TT_KEY_WAITS and
# TT_KEY_WAITING (0 and 0 before the station has made its state file).
tt_read_key_wait() {
  local words=()
  [[ -s $TT_RIG_STATE ]] && read -r -a words < <(od -An -tu8 -j48 -N16 "$TT_RIG_STATE")
  if ((${#words[@]} == 2)); then
    TT_KEY_WAITS=${words[0]}
    TT_KEY_WAITING=$((words[1] & 0xFF))
  else
    TT_KEY_WAITS=0 TT_KEY_WAITING=0
  fi
}

# tt_wait_key [FAILURE]: wait until the station waits for the operator's key
# in a wait that began after the keys sent last: its screen is then up to
# date and a key sent now is read.
tt_wait_key() {
  local deadline=$((SECONDS + TT_TIMEOUT)) nap=0
  for (( ; ; )); do
    tt_read_key_wait
    ((TT_KEY_WAITS > TT_KEY_WAITS_AT_SEND && TT_KEY_WAITING == 1)) && return 0
    if ((SECONDS >= deadline)); then
      [[ -s $TT_RIG_STATE ]] || tt_fail "${1:-no key wait}: no rig state file (the station takes it from PPTEST_RIG_STATE, which tt_start sets)"
      tt_fail "${1:-the station never waited for a key}"
    fi
    tt_nap $((nap++))
  done
}

# tt_keys KEY...: the operator's keys (tmux key names), sent as soon as the
# station waits for them (tt_wait_key). Keys for a station that reads none
# just then (Ctrl+C in a test run, a shell after the station) go with
# tt_keys_now.
tt_keys() {
  tt_wait_key "the station never waited for the keys $*"
  TT_KEY_WAITS_AT_SEND=$TT_KEY_WAITS
  tt_tmux send-keys -t station "$@"
}

# tt_keys_now KEY...: keys sent at once, whatever the station does.
tt_keys_now() {
  tt_read_key_wait
  TT_KEY_WAITS_AT_SEND=$TT_KEY_WAITS
  tt_tmux send-keys -t station "$@"
}

# tt_resize COLUMNS ROWS: the terminal takes a new size under the station;
# the station's next key wait (tt_wait_key) comes after its redraw.
tt_resize() {
  tt_read_key_wait
  TT_KEY_WAITS_AT_SEND=$TT_KEY_WAITS
  tt_tmux resize-window -t station -x "$1" -y "$2"
}

# The whole screen, one line per row, trailing blanks kept.
tt_screen() { tt_tmux capture-pane -p -N -t station; }

# tt_row ROW [COLUMN [LENGTH]]: a row of the screen, or part of it.
tt_row() {
  local line
  line=$(tt_screen | sed -n "${1}p")
  if [[ $# -ge 2 ]]; then
    line=${line:$(($2 - 1))}
    [[ $# -ge 3 ]] && line=${line:0:$3}
  fi
  printf '%s\n' "$line"
}

tt_pane() { tt_tmux display -p -t station "$1"; }

# tt_style ROW COLUMN: the colours of a cell as the pane shows them, as SGR
# numbers: foreground, background and bold ("97 41 0" is bright white on
# red; a terminal of 8 colours shows the same as "37 41 1"). The tool is
# the build's (PPTEST_CELL_STYLE, or beside pptest).
# With CAPTURE (tt_capture_styled), the cell as that capture shows it.
tt_style() {
  if [[ $# -ge 3 ]]; then
    printf '%s\n' "$3" | "${PPTEST_CELL_STYLE:-$(dirname "$PPTEST")/cell_style}" "$1" "$2"
  else
    tt_capture_styled | "${PPTEST_CELL_STYLE:-$(dirname "$PPTEST")/cell_style}" "$1" "$2"
  fi
}
# The pane with its styles (capture-pane -e), and a row of such a capture
# as plain text.
tt_capture_styled() { tt_tmux capture-pane -p -e -N -t station; }
tt_row_of() { printf '%s\n' "$1" | sed -n "${2}p" | sed 's/\x1b\[[0-9;]*m//g'; }

# tt_wait_until FAILURE COMMAND...: wait until COMMAND succeeds, or fail with
# FAILURE.
tt_wait_until() {
  local failure=$1 deadline=$((SECONDS + TT_TIMEOUT)) nap=0
  shift
  until "$@"; do
    ((SECONDS < deadline)) || tt_fail "$failure"
    tt_nap $((nap++))
  done
}

# (grep reads all its input, so that the capture never sees a closed pipe.)
tt_row_has() { tt_row "$1" | grep -F -- "$2" >/dev/null; }
tt_screen_has() { tt_screen | grep -F -- "$1" >/dev/null; }

# tt_wait_for ROW TEXT: wait until ROW contains TEXT.
tt_wait_for() { tt_wait_until "row $1 never showed \"$2\"" tt_row_has "$1" "$2"; }

# tt_wait_screen TEXT: wait until TEXT shows anywhere on the screen.
tt_wait_screen() { tt_wait_until "the screen never showed \"$1\"" tt_screen_has "$1"; }

# Wait until the station started by tt_start_station has ended; prints its
# exit status.
tt_wait_exit() {
  tt_wait_until "the station did not end" test -s "$TT_DIR/exit-status"
  cat "$TT_DIR/exit-status"
}

# tt_expect_eq WHAT EXPECTED ACTUAL
tt_expect_eq() {
  [[ "$2" == "$3" ]] || tt_fail "$1: expected
  [$2]
got
  [$3]"
}

# tt_rig_state FILE FIELD: one field of the simulated rig's state file
# (PPTEST_RIG_STATE, the layout of rig::RigOutputs), as a decimal number:
# port_writes, last_write_ns, hv_changed_ns, hv_changed_rig_us,
# hv_changed_by, data, control, hv_control, hv_on (the connector's, after the
# watchdog's relay), key_waits, key_waiting, hv_card_on (the HV-Test card's
# own switch), hv_watchdog_pid (the rig's watchdog process, 0: none).
tt_rig_state() {
  local at
  case $2 in
    port_writes) at="8 8" ;;
    last_write_ns) at="16 8" ;;
    hv_changed_ns) at="24 8" ;;
    hv_changed_rig_us) at="32 8" ;;
    hv_changed_by) at="40 4" ;;
    data) at="44 1" ;;
    control) at="45 1" ;;
    hv_control) at="46 1" ;;
    hv_on) at="47 1" ;;
    key_waits) at="48 8" ;;
    key_waiting) at="56 1" ;;
    hv_card_on) at="57 1" ;;
    hv_watchdog_pid) at="60 4" ;;
    *) tt_fail "tt_rig_state: no field $2" ;;
  esac
  set -- "$1" $at
  od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '
}

# Whether the scratch directory holds a .TST file (in any case of letters),
# as the station's start-up report looks for one.
tt_has_result_files() {
  [[ -n $(find "$TT_DIR" -maxdepth 1 -iname '*.tst' -print -quit) ]]
}

# Up to the operator's first key at the menu loop: the start-up has shown the
# menu and the last-file report and run the hardware test once by itself, so
# the station now waits for the operator's first key (which, as no PCB type
# is chosen yet, opens the PCB-type prompt). In a directory without a .TST
# file the report first warns of it and waits for a key: this checks the
# warning and gives it the key.
tt_wait_first_key() {
  if ! tt_has_result_files; then
    tt_wait_for 24 "WARNING : No *.TST files found !"
    tt_expect_eq "start-up warning, row 25" "    Press any key ... " "$(tt_row 25 1 22)"
    tt_keys Enter
  fi
  tt_wait_for 25 "Key Code : Hex 0x3B00"
}

# The connectors of the PCB type chosen last, as the test dialogue offers them.
TT_CONNECTORS=6

# Answer the PCB-type prompt with b (the simulated B/F switch starts at B).
tt_choose_type_b() {
  tt_keys x
  tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
  tt_keys b
  tt_wait_for 25 "Key Code : Hex 0x4200"
  TT_CONNECTORS=6
}

# Answer the PCB-type prompt with d, and flip the simulated B/F switch (F12)
# as the station asks.
tt_choose_type_d() {
  tt_keys x
  tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
  tt_keys d
  tt_wait_for 15 "Please, set the B/F-switch"
  tt_keys F12  # the station's next key wait begins once the rig has flipped it
  tt_keys Enter
  tt_wait_for 25 "Key Code : Hex 0x4200"
  TT_CONNECTORS=9
}

# tt_test_dialogue KEY SOCKET [BOARD]: a test's dialogue from its menu key
# (F2, F3 or F4) up to the plug instruction: the board number as offered, or
# BOARD typed over it, then the connector. The caller may read the
# instruction, then plugs in with tt_plug_in.
tt_test_dialogue() {
  local key=$1 socket=$2 board=${3:-} i
  local -A plug=([F2]=Cx-Test [F3]=HV-Test [F4]=Rx-Test)
  tt_keys "$key"
  tt_wait_for 11 "Enter the PCB serial number (last 4 digits) : "
  if [[ -n $board ]]; then
    tt_keys BSpace BSpace BSpace BSpace
    for ((i = 0; i < 4; i++)); do tt_keys "${board:i:1}"; done
    tt_wait_for 12 "$board"
  fi
  tt_keys Enter
  tt_wait_for 13 "Enter the connector number [ 1 - $TT_CONNECTORS ] : "
  tt_keys "$socket"
  tt_wait_for 15 "Insert the ${plug[$key]} plug into :"
}

# The plug is in: Enter, once the one-second pause before it is over (an
# Enter in the pause counts too, once the pause is over).
tt_plug_in() { tt_keys Enter; }

# Run by itself (the test runner takes every script here for a test), this
# file checks the harness: a private server, a pane of 80x25 with the
# terminal type and locale the tests rely on, and UTF-8 glyphs read back.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  tt_start "printf '%s %s ╔═╗\n' \"\$TERM\" \"\$LC_ALL\"; sleep 60"
  tt_wait_screen "╔═╗"
  tt_expect_eq "pane size" "80x25" "$(tt_pane '#{pane_width}x#{pane_height}')"
  tt_expect_eq "terminal type and locale in the pane" "tmux-256color C.UTF-8 ╔═╗" "$(tt_row 1 1 25)"
  tt_expect_eq "ESC delay of the server" 0 "$(tt_tmux show -sv escape-time)"
  echo "ok"
fi
