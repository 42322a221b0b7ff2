# The station at 80x25 as the operator first sees it: both title bars and
# the menu box exactly, in bright white on blue; the first key opens the
# PCB-type prompt, b answers it, the key-code line shows on row 25; ESC then
# ends the station at once and gives the terminal back.
source "$(dirname "$0")/lib.sh"

tt_start_station
tt_wait_first_key

tt_expect_eq "title bar, row 1" \
  " ─────── Patch-Panel Test Program ───────────────────────────────────────────── " "$(tt_row 1)"
tt_expect_eq "title bar, row 2" \
  " ──────────────────────────────────────────────────────── Drel, Quorin ──────── " "$(tt_row 2)"

menu=(
  " ╔═══════ Menu ═══════╗ "
  " ║                    ║ "
  " ║ F1 - Hardware Test ║ "
  " ║ F2 - Capacitors    ║ "
  " ║ F3 - High Voltage  ║ "
  " ║ F4 - Resistance    ║ "
  " ║                    ║ "
  " ║ F5 - File List     ║ "
  " ║ F6 - Last File (N) ║ "
  " ║ F7 - Last File (T) ║ "
  " ║ F8 - PCB Type B/F  ║ "
  " ║                    ║ "
  " ║ F9 -               ║ "
  " ║ F10-               ║ "
  " ║                    ║ "
  " ║                    ║ "
  " ║                    ║ "
  " ║                    ║ "
  " ║                    ║ "
  " ╚════ ESC - Exit ════╝ "
)
for i in "${!menu[@]}"; do
  row=$((i + 4))
  tt_expect_eq "menu box, row $row" "${menu[$i]}" "$(tt_row $row 57 24)"
done

# Colours as on the PC: the bars bright white on blue, the rest grey on black.
styled=$(tt_tmux capture-pane -p -e -t station | sed -n 1p)
[[ $styled == $'\e[97m\e[44m'* || $styled == $'\e[97;44m'* ]] ||
  tt_fail "row 1 is not bright white on blue: $(printf '%q' "${styled:0:20}")"
styled=$(tt_tmux capture-pane -p -e -t station | sed -n 4p)
[[ $styled == *$'\e[97m\e[44m ╔'* || $styled == *$'\e[97;44m ╔'* ]] ||
  tt_fail "the menu box is not bright white on blue"

# No PCB type is chosen yet: any key opens the PCB-type prompt.
tt_keys x
tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
tt_expect_eq "PCB-type prompt, row 13" "Enter the PCB/Type [ B, F or D ] : " "$(tt_row 13 1 35)"
tt_expect_eq "cursor after the prompt" "35,12" "$(tt_pane '#{cursor_x},#{cursor_y}')"

tt_keys b
tt_wait_for 25 "Key Code : Hex 0x4200"
tt_expect_eq "key-code line, row 25" \
  "              Key Code : Hex 0x4200,  Dec  16896 " "$(tt_row 25 1 49)"

# With a type chosen, ESC ends the station, at once (no ESC delay).
start=$SECONDS
tt_keys Escape
status=$(tt_wait_exit)
tt_expect_eq "exit status after ESC" 0 "$status"
((SECONDS - start <= 2)) || tt_fail "ESC took $((SECONDS - start)) s to end the station"
tt_expect_eq "alternate screen after the end" 0 "$(tt_pane '#{alternate_on}')"
echo "ok"
