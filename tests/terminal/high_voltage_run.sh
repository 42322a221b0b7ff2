# F3 on the simulated rig in a real terminal at 80x25, as an operator runs
# it: type B, board 0042, connector 3. On the good board: the watch, the
# average and the wait for the bias to fall, no warning, the block in the
# result file and a pass in the flag file; the terminal's title says when
# the high voltage is on. On the high-leakage board: the warning on row 24
# and a failed verdict.
source "$(dirname "$0")/lib.sh"
scenarios=$(cd "$(dirname "$0")/../../scenarios" && pwd)

title() { tt_pane '#{pane_title}'; }
title_has() { title | grep -F -- "$1" >/dev/null; }

# The station on a rig, type B chosen, then F3 of board 0042 on connector 3
# up to the start of the test.
start_f3() {
  rm -f "$TT_DIR"/ZK4B0042.*
  # A result file of another board, so that the start-up finds one to report.
  : >"$TT_DIR/ZK4B0001.TST"
  tt_start_station "$@"
  tt_wait_first_key
  tt_choose_type_b
  tt_test_dialogue F3 3 0042
  tt_expect_eq "plug instruction, row 16" "         board 0042,   socket 3" "$(tt_row 16 1 31)"
  tt_plug_in
  tt_wait_for 4 "HV-Test : board = 0042 : socket = 3"
}

# The two boards side by side, each its own station.
tt_side_by_side good-board high-leakage

# --- the good board -------------------------------------------------------
good_board() {
  start_f3
  tt_expect_eq "row 7" ">> 500V 30s Sustain and Leakage Test :" "$(tt_row 7 1 38)"
  tt_wait_for 9 "    HVBias =  +480.0 V"
  tt_row_has 6 "Time =  2" || tt_fail "no countdown at row 6, column 35"
  tt_expect_eq "countdown column" "Time =" "$(tt_row 6 35 6)"
  tt_expect_eq "return current" "    IHVret =   +25.0 nA" "$(tt_row 10 1 23)"
  tt_expect_eq "leakage to ground" "      Ignd =   +25.0 nA" "$(tt_row 11 1 23)"
  title_has "HIGH VOLTAGE ON" || tt_fail "the title does not say the high voltage is on: $(title)"

  TT_TIMEOUT=40 tt_wait_for 13 ">> Average values for 5s ..."
  TT_TIMEOUT=15 tt_wait_for 19 ">> HV OFF : Wait untill HVBias falls below 10V ..."
  TT_TIMEOUT=15 tt_wait_for 25 "Key Code : Hex 0x3D00,  Dec  15616"
  tt_expect_eq "average bias" "avg HVBias =  +480.0 V" "$(tt_row 15 1 22)"
  tt_expect_eq "average return current" "avg IHVret =   +25.0 nA" "$(tt_row 16 1 23)"
  tt_expect_eq "average leakage" "avg   Ignd =   +25.0 nA" "$(tt_row 17 1 23)"
  bias_off=$(tt_row 21 14 7)
  awk -v v="$bias_off" 'BEGIN { exit !(v + 0 <= 10.0) }' || tt_fail "the wait ended with the bias at $bias_off V"
  tt_expect_eq "countdown field blanked" "$(printf '%21s' '')" "$(tt_row 6 35 21)"
  tt_expect_eq "no warning, a pass" "PASS : HV-Test of board 0042, socket 3" "$(tt_row 24 1 55 | sed 's/ *$//')"
  title_has "high voltage off" || tt_fail "the title does not say the high voltage is off: $(title)"

  result="$TT_DIR/ZK4B0042.TST"
  [[ -f $result ]] || tt_fail "no ZK4B0042.TST"
  tt_expect_eq "result file, lines 1 and 2" $'\r\nHV-Test : board = 0042 : socket = 3 \r' "$(head -n 2 "$result")"
  tt_expect_eq "result file, from line 4" \
    ">> 500V 30s Sustain and Leakage Test : 
  HVBias [V]    IHVret [nA]    Ignd [nA]
    +480.0         +25.0        +25.0
>> 5s average :
    +480.0         +25.0        +25.0 " "$(tail -n +4 "$result" | tr -d '\r')"
  tt_expect_eq "progress flags" "0042  . . . . . . . . .  . . 1 . . . . . .  . . . . . . . . ." \
    "$(cat "$TT_DIR/ZK4B0042.FLG")"
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
  tt_expect_eq "title at the end" "pptest ended" "$(title)"
}

# --- the high-leakage board -------------------------------------------------
high_leakage_board() {
  # The rig's time five times faster (the good board's run is at true speed).
  start_f3 "--scenario=$scenarios/high_leakage.toml" --speed=5
  title_has "high leakage to ground" || tt_fail "the title does not name the scenario: $(title)"
  TT_TIMEOUT=40 tt_wait_for 24 "WARNING : High leakage, >  100 nA !"
  TT_TIMEOUT=15 tt_wait_for 25 "Key Code : Hex 0x3D00,  Dec  15616"
  tt_expect_eq "average leakage" "avg   Ignd =  +174.9 nA" "$(tt_row 17 1 23)"
  tt_expect_eq "progress flags" "0042  . . . . . . . . .  . . 0 . . . . . .  . . . . . . . . ." \
    "$(cat "$TT_DIR/ZK4B0042.FLG")"
  grep -q $'^    +480.0         +25.0       +174.9 \r$' "$TT_DIR/ZK4B0042.TST" ||
    tt_fail "the result file has no averages of the leaking board: $(cat -A "$TT_DIR/ZK4B0042.TST")"
  tt_keys Escape
  tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
}

case $TT_CASE in
  good-board) good_board ;;
  high-leakage) high_leakage_board ;;
esac
echo "ok"
