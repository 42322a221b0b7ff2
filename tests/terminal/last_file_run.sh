# The last-file report in a real terminal: at start-up it shows the latest
# result file of the directory; F6 and F7 show the last file by number and
# by date and time, and the next test dialogue offers that file's board.
source "$(dirname "$0")/lib.sh"

# Board 42 written last, board 100 earlier, a note of any name earliest.
printf 'x%.0s' {1..956} >"$TT_DIR/ZK4D0042.TST"
printf 'notes\r\n' >"$TT_DIR/NOTES.TST"
printf 'y\r\n' >"$TT_DIR/ZK4D0100.TST"
touch -d '1996-05-10 08:00:00' "$TT_DIR/ZK4D0042.TST"
touch -d '1996-05-09 07:05:32' "$TT_DIR/ZK4D0100.TST"
touch -d '1996-05-01 12:00:00' "$TT_DIR/NOTES.TST"

# report TITLE ROW6 TOTALS: the four rows of the report.
report() {
  tt_expect_eq "report, row 3" "$1" "$(tt_row 3 1 26)"
  tt_expect_eq "report, row 5" "Filename        date        time     size [bytes]" "$(tt_row 5 1 49)"
  tt_expect_eq "report, row 6" "$2" "$(tt_row 6 1 ${#2})"
  tt_expect_eq "report, row 8" "$3" "$(tt_row 8 1 ${#3})"
}

# offered BOARD: F2 pre-fills BOARD; the run then goes through on the rig.
offered() {
  tt_keys F2
  tt_wait_for 11 "Enter the PCB serial number (last 4 digits) : "
  tt_expect_eq "board offered" "$1" "$(tt_row 12 1 4)"
  tt_keys Enter
  tt_wait_for 13 "Enter the connector number [ 1 - 9 ] : "
  tt_keys 1
  tt_wait_for 15 "Insert the Cx-Test plug into :"
  tt_plug_in
  tt_wait_for 4 "Cx-Test : board = $1 : socket = 1"
  tt_wait_for 25 "Key Code : Hex 0x3C00"
}

tt_start_station
tt_wait_first_key
report "Last File (by date/time) :" \
  "ZK4D0042.TST    1996-05-10  08:00             956" \
  "Total files :     3         Total size :      966"

tt_choose_type_d

tt_keys F6
tt_wait_for 25 "Key Code : Hex 0x4000"
report "Last File (by filename)  :" \
  "ZK4D0100.TST    1996-05-09  07:05               3" \
  "Total files :     3         Total size :      966"
offered 0100

# Board 100's file is now the latest; make board 42's later still.
touch -d '2030-01-01 09:30:00' "$TT_DIR/ZK4D0042.TST"
tt_keys F7
tt_wait_for 25 "Key Code : Hex 0x4100"
tt_expect_eq "report, row 3" "Last File (by date/time) :" "$(tt_row 3 1 26)"
tt_expect_eq "report, row 6" "ZK4D0042.TST    2030-01-01  09:30             956" "$(tt_row 6 1 49)"
offered 0042

tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
echo "ok"
