# F2 on the simulated rig in a real terminal: type D, board 0042, connector
# 3; the rows of the good board appear one by one, and the result file and
# the progress flag file hold the block and the verdict.
source "$(dirname "$0")/lib.sh"

tt_start_station
tt_wait_first_key
tt_choose_type_d

tt_keys F2
tt_wait_for 11 "Enter the PCB serial number (last 4 digits) : "
tt_expect_eq "pre-filled board number" "0000" "$(tt_row 12 1 4)"
tt_keys BSpace BSpace 4 2
tt_wait_for 12 "0042"
tt_keys Enter
tt_wait_for 13 "Enter the connector number [ 1 - 9 ] : "
tt_keys 3
tt_wait_for 15 "Insert the Cx-Test plug into :"
tt_expect_eq "plug instruction, row 16" "         board 0042,   socket 3" "$(tt_row 16 1 31)"
tt_plug_in

tt_wait_for 4 "Cx-Test : board = 0042 : socket = 3"
tt_expect_eq "column headings" "Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30" "$(tt_row 5 1 53)"
tt_wait_for 25 "Key Code : Hex 0x3C00,  Dec  15360"
tt_expect_eq "line 1" "  1    HV-Bias       15" "$(tt_row 6 1 23)"
tt_expect_eq "no line 3 on a D board" "" "$(tt_row 8 1 55 | sed 's/ *$//')"
tt_expect_eq "line 17" " 17    Dgnd        1000" "$(tt_row 22 1 23)"
tt_expect_eq "no warning, a pass" "PASS : Cx-Test of board 0042, socket 3" "$(tt_row 24 1 55 | sed 's/ *$//')"

result="$TT_DIR/ZK4D0042.TST"
[[ -f $result ]] || tt_fail "no ZK4D0042.TST"
grep -q $'^Cx-Test : board = 0042 : socket = 3\r$' "$result" || tt_fail "the result file has no title line"
rows=$(grep -cE '^ *[0-9]+ {4}[A-Za-z]' "$result")
tt_expect_eq "rows in the result file" 15 "$rows"
tt_expect_eq "progress flags" "0042  . . 1 . . . . . .  . . . . . . . . .  . . . . . . . . ." \
  "$(cat "$TT_DIR/ZK4D0042.FLG")"

tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
echo "ok"
