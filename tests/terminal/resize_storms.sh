# The terminal changes size under a running station: in F2, F3 and F4 while
# the test measures, in F5 while the list waits for a key, in the prompts
# while they wait for the operator. Each time the terminal is too small the
# notice shows at once, test or no test, and the test goes on underneath;
# back at 80x25 the whole screen is there as it would have been: the same
# screen as a station that was never resized, with the same verdict in the
# flag file. In F3 the storm comes in the watch phase, and everything after
# it (rows 13 to 23, the averages, the switch-off wait) is drawn.
source "$(dirname "$0")/lib.sh"

# A rig whose Cx-Test card takes 0.4 s to come out of each reset, so that
# F2 runs long enough (about 6 s) for a storm to land in it.
slow_cx=$TT_DIR/slow_cx.toml
printf 'name = "slow Cx-Test card"\n[cx_test]\nbusy_ms = 400.0\n' >"$slow_cx"

# storm: the terminal takes one size after another, a few hundredths of a
# second apart, and ends too small (79x25); the notice shows then.
storm() {
  local size
  for size in 100x30 60x20 80x24 81x26 120x40 70x25 80x25 79x24 90x25 79x25; do
    tt_tmux resize-window -t station -x "${size%x*}" -y "${size#*x}"
    sleep 0.03
  done
  tt_wait_screen "this one is 79x25."
}

# back: the terminal at 80x25 again, and the next key wait comes after the
# station has drawn the screen for it.
back() { tt_resize 80 25; }

# The screen without its row 25 (the key-code line is compared apart).
screen_rows() { tt_screen | sed -n "$1p"; }

# A station of type B at the menu, in a directory with one result file of
# another board, so that the start-up goes straight on.
start_b() {
  tt_tmux kill-server >/dev/null 2>&1 || true
  rm -f "$TT_DIR"/ZK4*
  : >"$TT_DIR/ZK4B0001.TST"
  tt_start_station "$@"
  tt_wait_first_key
  tt_choose_type_b
}

# run_test KEY SOCKET STORM: one test of board 0042 on SOCKET, with a storm
# once the test has begun (STORM 1) or none (0), up to the key-code line.
run_test() {
  local key=$1 socket=$2 with_storm=$3
  local -A title=([F2]="Cx-Test : board = 0042" [F3]="HV-Test : board = 0042" [F4]="Rx-Test : board = 0042")
  local -A code=([F2]="0x3C00" [F3]="0x3D00" [F4]="0x3E00")
  tt_test_dialogue "$key" "$socket" 0042
  tt_plug_in
  tt_wait_for 4 "${title[$key]}"
  if ((with_storm)); then
    storm
    # The test went on under the notice: it has not ended yet (F2, F3).
    if [[ $key != F4 ]]; then
      ! tt_screen_has "Key Code" || tt_fail "$key ended before the storm was over"
    fi
    back
  fi
  TT_TIMEOUT=60 tt_wait_for 25 "Key Code : Hex ${code[$key]}"
}

# compare_with REFERENCE_SCREEN ROWS WHAT: the rows (a sed range) of the
# screen now against the same rows of the reference.
compare_with() {
  tt_expect_eq "$3: rows $2 as without a resize" "$(sed -n "$2p" <<<"$1")" "$(screen_rows "$2")"
}

# test_with_storm KEY SOCKET ROWS [STATION OPTIONS]: the test once without a
# resize and once with a storm in it; the screens (ROWS of them) and the
# flag files agree.
test_with_storm() {
  local key=$1 socket=$2 rows=$3 reference flags
  shift 3
  start_b "$@"
  run_test "$key" "$socket" 0
  reference=$(tt_screen)
  flags=$(cat "$TT_DIR/ZK4B0042.FLG")
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"

  start_b "$@"
  run_test "$key" "$socket" 1
  compare_with "$reference" "$rows" "$key"
  tt_expect_eq "$key: the key-code line" "$(sed -n 25p <<<"$reference")" "$(screen_rows 25)"
  tt_expect_eq "$key: the verdict as without a resize" "$flags" "$(cat "$TT_DIR/ZK4B0042.FLG")"
  ! tt_screen_has "needs a terminal" || tt_fail "$key: the notice is still there"
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
}

f2() { test_with_storm F2 3 1,24 --scenario="$slow_cx"; }
f4() { test_with_storm F4 5 1,24; }

# F3: the storm in the watch phase; the countdown goes on under the notice
# and the test keeps its schedule; rows 13 to 23 are drawn after it. Rows
# 21 to 23 (the bias as it falls after switch-off) differ from run to run
# by the moment the wait ends, so they are compared by their words. The
# station that is never resized runs beside it (f3_reference), each F3 in
# true time.
f3_reference() {
  start_b
  run_test F3 3 0
  tt_share f3.flags <"$TT_DIR/ZK4B0042.FLG"
  tt_screen | tt_share f3.screen
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
}

f3() {
  start_b
  tt_test_dialogue F3 3 0042
  tt_plug_in
  tt_wait_for 9 "    HVBias =  +480.0 V"
  local before after
  before=$(tt_row 6 42 5)
  storm
  sleep 1
  back
  tt_wait_for 1 "Patch-Panel Test Program"
  tt_wait_for 9 "    HVBias =  +480.0 V"
  after=$(tt_row 6 42 5)
  awk -v a="$after" -v b="$before" 'BEGIN { exit !(a + 0 < b - 1.0) }' ||
    tt_fail "the countdown did not go on under the notice: $before s before, $after s after"
  TT_TIMEOUT=40 tt_wait_for 13 ">> Average values for 5s ..."
  TT_TIMEOUT=15 tt_wait_for 25 "Key Code : Hex 0x3D00"
  TT_TIMEOUT=60 tt_wait_shared f3.screen
  local reference flags
  reference=$(cat "$TT_SHARED_DIR/f3.screen")
  flags=$(cat "$TT_SHARED_DIR/f3.flags")
  compare_with "$reference" 1,20 F3
  compare_with "$reference" 24,25 F3
  local r
  for r in 21 22 23; do
    tt_expect_eq "F3: the words of row $r" "$(sed -n "${r}p" <<<"$reference" | cut -c1-13)" "$(tt_row $r 1 13)"
  done
  tt_expect_eq "F3: the verdict as without a resize" "$flags" "$(cat "$TT_DIR/ZK4B0042.FLG")"
  tt_expect_eq "F3: the high voltage off" 0 "$(tt_rig_state "$TT_RIG_STATE" hv_on)"
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
}

# F5: storms while the list waits for a key and while the viewer does; the
# list, its highlight and the page come back as they were.
f5() {
  start_b
  local i
  for i in 0042 0043 0044; do printf 'board %s\r\n' "$i" >"$TT_DIR/ZK4B$i.TST"; done
  tt_keys F5
  tt_wait_for 21 "total:    3 files"
  tt_keys Down
  tt_wait_for 6 "ZK4B0043.TST"
  local list
  list=$(tt_screen)
  storm
  back
  tt_wait_key "no key wait after the storm in the list"
  tt_expect_eq "F5: the list as before the storm" "$list" "$(tt_screen)"
  tt_keys Enter
  tt_wait_for 4 "board 0043"
  local page
  page=$(tt_screen)
  storm
  back
  tt_wait_key "no key wait after the storm in the viewer"
  tt_expect_eq "F5: the page as before the storm" "$page" "$(tt_screen)"
  tt_keys Space
  tt_wait_for 21 "total:    3 files"
  tt_expect_eq "F5: the list again" "$list" "$(tt_screen)"
  tt_keys Escape
  tt_wait_for 25 "Key Code : Hex 0x3F00"
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
}

# still_there WHAT SCREEN: after a storm and back, the next key wait shows
# SCREEN as it was.
still_there() {
  tt_wait_key "no key wait after the storm in $1"
  tt_expect_eq "$1: the screen as before the storm" "$2" "$(tt_screen)"
}

# The prompts: the PCB type, the board number, the connector and the plug
# instruction, each through a storm while it waits for the operator.
prompts() {
  tt_tmux kill-server >/dev/null 2>&1 || true
  : >"$TT_DIR/ZK4B0001.TST"
  tt_start_station
  tt_wait_first_key
  tt_keys x
  tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
  local before
  before=$(tt_screen)
  storm
  back
  still_there "the PCB-type prompt" "$before"
  tt_keys b
  tt_wait_for 25 "Key Code : Hex 0x4200"
  tt_keys F4
  tt_wait_for 11 "Enter the PCB serial number (last 4 digits) : "
  before=$(tt_screen)
  storm
  back
  still_there "the board-number prompt" "$before"
  tt_keys Enter
  tt_wait_for 13 "Enter the connector number [ 1 - 6 ] : "
  before=$(tt_screen)
  storm
  back
  still_there "the connector prompt" "$before"
  tt_keys 5
  tt_wait_for 15 "Insert the Rx-Test plug into :"
  tt_wait_key
  before=$(tt_screen)
  storm
  back
  still_there "the plug instruction" "$before"
  tt_plug_in
  tt_wait_for 25 "Key Code : Hex 0x3E00"
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
}

tt_side_by_side f2 f3 f3_reference f4 f5 prompts
case $TT_CASE in
  f2) f2 ;;
  f3) f3 ;;
  f3_reference) f3_reference ;;
  f4) f4 ;;
  f5) f5 ;;
  prompts) prompts ;;
esac
echo "ok"
