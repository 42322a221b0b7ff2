# Keys at the menu reach the station as their BIOS codes, which the key-code
# line on row 25 shows: cursor and editing keys, F9 and F10, the numeric
# keypad, characters. F12 flips the simulated B/F switch (its state shows on
# the row below the station screen) and never reaches the station. Inside tmux with the wrong terminal type (xterm's), Home and
# End still arrive as Home and End.
source "$(dirname "$0")/lib.sh"

# press KEY CODE: the key, then the key-code line showing CODE.
press() {
  tt_keys "$1"
  tt_wait_for 25 "Key Code : Hex $2,"
}

tt_start_station -y 26   # a row for the rig's status line
tt_wait_first_key
tt_choose_type_b

keys=(
  Home 0x4700  End 0x4F00  PPage 0x4900  NPage 0x5100
  Up 0x4800  Down 0x5000  Left 0x4B00  Right 0x4D00
  IC 0x5200  DC 0x5300  F9 0x4300  F10 0x4400
  Enter 0x1C0D  Tab 0x0F09  BSpace 0x0E08  a 0x1E61  4 0x0534  C-a 0x1E01
  KP7 0x0837  KP0 0x0B30  KPEnter 0x1C0D  KP1 0x0231
)
for ((i = 0; i < ${#keys[@]}; i += 2)); do press "${keys[i]}" "${keys[i + 1]}"; done
tt_expect_eq "decimal field of a key code" \
  "              Key Code : Hex 0x0231,  Dec    561 " "$(tt_row 25 1 49)"

# F12 is the rig's: the switch flips, the station sees no key.
tt_wait_screen "B/F switch at B"
tt_keys F12
tt_wait_screen "B/F switch at F"
tt_keys F11
tt_wait_key "no key wait after F11"
tt_expect_eq "F11 reaches no key-code line" \
  "              Key Code : Hex 0x0231,  Dec    561 " "$(tt_row 25 1 49)"
tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
tt_tmux kill-server

# xterm's terminal description inside tmux lacks tmux's Home and End.
tt_start_station TERM=xterm-256color
tt_wait_first_key
tt_choose_type_b
press Home 0x4700
press End 0x4F00
press Up 0x4800
press F10 0x4400
echo "ok"
