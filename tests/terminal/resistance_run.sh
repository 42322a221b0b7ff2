# F4 on the simulated rig in a real terminal: type B, board 0042, connector
# 5. On the good rig every line's row appears, no warning, and the result
# file and the progress flag file hold the block and the pass; on the rig
# with line 7 at 0.75 Ohm the line warns and the connector fails.
source "$(dirname "$0")/lib.sh"

scenarios=$(realpath "$(dirname "$0")/../../scenarios")
result="$TT_DIR/ZK4B0042.TST"
flags="$TT_DIR/ZK4B0042.FLG"

# From the start-up to the end of one F4 run on board 0042, connector 5.
f4_on_board_42_socket_5() {
  tt_wait_first_key
  tt_choose_type_b
  tt_test_dialogue F4 5 0042
  tt_expect_eq "plug instruction, row 17" "short all the solder pads and press ENTER ... " "$(tt_row 17 1 46)"
  tt_plug_in
  tt_wait_for 4 "Rx-Test : board = 0042 : socket = 5 "
  tt_wait_for 25 "Key Code : Hex 0x3E00,  Dec  15872"
}

# Both runs start in an empty directory.
rm -f "$TT_DIR"/ZK4*
tt_start_station
f4_on_board_42_socket_5
tt_expect_eq "column headings" "Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol" "$(tt_row 5 1 47)"
tt_expect_eq "line 1" "   1  HV-Bias        0.500     +0.046       -90 " "$(tt_row 6 1 48)"
tt_expect_eq "no line 12" "" "$(tt_row 17 1 55 | sed 's/ *$//')"
tt_expect_eq "line 18 on a B board" "  18  Shield         0.100     +0.054       -45 " "$(tt_row 23 1 48)"
tt_expect_eq "no warning, a pass" "PASS : Rx-Test of board 0042, socket 5" "$(tt_row 24 1 55 | sed 's/ *$//')"
[[ -f $result ]] || tt_fail "no ZK4B0042.TST"
grep -q $'^Rx-Test : board = 0042 : socket = 5 \r$' "$result" || tt_fail "the result file has no title line"
tt_expect_eq "rows in the result file" 17 "$(grep -cE '^ +[0-9]+  [A-Za-z]' "$result")"
tt_expect_eq "progress flags" "0042  . . . . . . . . .  . . . . . . . . .  . . . . 1 . . . ." "$(cat "$flags")"
tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
tt_tmux kill-server

rm -f "$TT_DIR"/ZK4*
tt_start_station -- --scenario "$scenarios/high_resistance.toml"
f4_on_board_42_socket_5
tt_expect_eq "line 7" "   7  DgndSens       0.500     +0.750       +50 " "$(tt_row 12 1 48)"
tt_expect_eq "the warning in the verdict line" "FAIL : Warning :  Line   7 out of tollerance !" "$(tt_row 24 1 55 | sed 's/ *$//')"
tt_expect_eq "line 8 measured after it" "   8  Reset          0.500" "$(tt_row 13 1 26)"
grep -q $'^Warning :  Line   7 out of tollerance !\r$' "$result" || tt_fail "the result file has no warning"
tt_expect_eq "progress flags" "0042  . . . . . . . . .  . . . . . . . . .  . . . . 0 . . . ." "$(cat "$flags")"
tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
echo "ok"
