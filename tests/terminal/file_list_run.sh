# F5 in a real terminal after two F2 runs on the simulated rig: the box
# lists their result file, a file full of escape bytes and two files whose
# short names stand right-aligned (every non-empty file of the type's
# pattern is listed, a name without a board's four digits too), Enter shows a
# file page by page, one more key brings the list back at the same place,
# ESC leaves it for the plain menu. The escape bytes show as the PC's glyphs
# and leave the rest of the screen as it was.
source "$(dirname "$0")/lib.sh"

# f2 BOARD SOCKET: one capacitance run, from F2 to the key-code line.
f2() {
  tt_test_dialogue F2 "$2" "$1"
  tt_plug_in
  tt_wait_for 4 "Cx-Test : board = $1 : socket = $2"
  tt_wait_for 25 "Key Code : Hex 0x3C00"
}

# highlighted ROW NAME: the list row shows NAME black on light grey.
highlighted() {
  local styled
  styled=$(tt_tmux capture-pane -p -e -t station | sed -n "${1}p")
  [[ $styled == *$'\e[30m\e[47m'"$2"* || $styled == *$'\e[30;47m'"$2"* ]]
}

# wait_highlight ROW NAME: wait until the list highlights NAME on ROW.
wait_highlight() { tt_wait_until "row $1 never highlighted $2" highlighted "$1" "$2"; }

list_row() { tt_row "$1" 35 21; }

# The rig's time ten times faster: the F2 runs are only the files' source
# here (capacitance_run.sh runs F2 at true speed).
tt_start_station --speed=10
tt_wait_first_key
tt_choose_type_d

f2 0042 3
f2 0042 4
printf 'before \033[2J\033[31mred\a\033]0;title\a after\r\n' >"$TT_DIR/ZK4D0200.TST"
printf 'short\r\n' >"$TT_DIR/ZK4DA.TST"  # no board's number: listed all the same
printf 'nine\r\n' >"$TT_DIR/ZK4D9.TST"
touch "$TT_DIR/ZK4D0300.TST"  # empty: not listed

tt_keys F5
tt_wait_for 21 "total:    4 files"
tt_expect_eq "box title" "╔══ files : *.TST ══╗" "$(list_row 4)"
tt_expect_eq "list row 1" "║ ZK4D0042.TST      ║" "$(list_row 5)"
tt_expect_eq "list row 2" "║ ZK4D0200.TST      ║" "$(list_row 6)"
tt_expect_eq "list row 3, right-aligned" "║    ZK4D9.TST      ║" "$(list_row 7)"
tt_expect_eq "list row 4, right-aligned" "║    ZK4DA.TST      ║" "$(list_row 8)"
tt_expect_eq "list row 5" "║                   ║" "$(list_row 9)"
tt_expect_eq "box bottom" "╚ total:    4 files ╝" "$(list_row 21)"
tt_expect_eq "browse legend" " ║ ↑ ↓ PgUp PgDn      ║ " "$(tt_row 19 57 24)"
wait_highlight 5 ZK4D0042.TST

# Two blocks of 19 lines: two full pages, then one more key, asked for.
tt_keys Enter
tt_wait_for 25 "Press any key for next page or ESC to exit ..."
tt_expect_eq "selected file" "Selected File : ZK4D0042.TST" "$(tt_row 24 1 28)"
tt_expect_eq "page 1, row 4" "" "$(tt_row 4 1 55 | sed 's/ *$//')"
tt_expect_eq "page 1, row 5" "Cx-Test : board = 0042 : socket = 3" "$(tt_row 5 1 35)"
tt_expect_eq "page 1, row 22" " 17    Dgnd        1000" "$(tt_row 22 1 23)"
tt_keys Space
tt_wait_for 5 "Cx-Test : board = 0042 : socket = 4"
tt_wait_for 25 "Press any key for next page or ESC to exit ..."
tt_keys Space
tt_wait_key
tt_expect_eq "after the last page, its key asked for" "    Press any key ..." "$(tt_row 25 1 55 | sed 's/ *$//')"
tt_expect_eq "after the last page, rows cleared" "" "$(tt_row 5 1 55 | sed 's/ *$//')"
tt_keys Space
tt_wait_for 21 "total:    4 files"
wait_highlight 5 ZK4D0042.TST  # the list came back on the same file

# The file of escape bytes: each byte its glyph, the screen around it intact.
tt_keys Down
wait_highlight 6 ZK4D0200.TST
tt_keys Enter
tt_wait_for 24 "Selected File : ZK4D0200.TST"
tt_expect_eq "escape bytes as glyphs" "before ←[2J←[31mred•←]0;title• after" "$(tt_row 4 1 36)"
tt_expect_eq "title bar untouched" \
  " ─────── Patch-Panel Test Program ───────────────────────────────────────────── " "$(tt_row 1)"
tt_expect_eq "menu box untouched" " ╔═══════ Menu ═══════╗ " "$(tt_row 4 57 24)"
tt_keys Space
tt_wait_for 21 "total:    4 files"

# ESC at a page prompt still wants one more key.
tt_keys Up
wait_highlight 5 ZK4D0042.TST
tt_keys Enter
tt_wait_for 25 "Press any key for next page or ESC to exit ..."
tt_keys Escape
tt_wait_key
tt_expect_eq "after ESC, no list yet" "" "$(list_row 4 | sed 's/ *$//')"
tt_keys Space
tt_wait_for 21 "total:    4 files"
wait_highlight 5 ZK4D0042.TST

# ESC in the list: the plain menu and an empty work area.
tt_keys Escape
tt_wait_for 25 "Key Code : Hex 0x3F00"
tt_expect_eq "plain menu again" " ║                    ║ " "$(tt_row 19 57 24)"
for r in 4 5 21; do
  tt_expect_eq "row $r after F5" "" "$(tt_row $r 1 55 | sed 's/ *$//')"
done

tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
echo "ok"
