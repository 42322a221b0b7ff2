# The PCB-type prompt in a real terminal: the first key opens it; D with the
# simulated B/F switch at B asks to set the switch to F, and the message row
# says that F12 flips it; F12 (the rig's switch) and Enter accept; ESC then ends the station with a cleared screen
# and exit status 0.
source "$(dirname "$0")/lib.sh"

tt_start_station
tt_wait_first_key

tt_keys F3  # no type yet: whatever the key, the type prompt opens
tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
tt_keys d
tt_wait_for 15 "Please, set the B/F-switch"
tt_expect_eq "switch reading" "swstat = 0x40" "$(tt_row 14 1 13)"
tt_expect_eq "instruction, row 15" \
  "Please, set the B/F-switch on the RC-tets module to F " "$(tt_row 15 1 54)"
tt_expect_eq "instruction, row 16" "and press the ENTER key !" "$(tt_row 16 1 25)"
tt_expect_eq "the rig's key on the message row" ">> F12 flips the B/F-switch of the simulated rig" \
  "$(tt_row 24 | sed 's/ *$//')"

# Enter with the switch still at B: the prompt takes the key, reads the
# switch again and insists (row 13 cleared, the instruction drawn anew, no
# type taken: no key-code line). ESC does not leave the prompt either.
for key in Enter Escape; do
  tt_keys "$key"
  tt_wait_key "no key wait after $key"
  tt_expect_eq "$key at B: row 13 cleared" "" "$(tt_row 13 1 55 | sed 's/ *$//')"
  tt_expect_eq "$key at B: switch reading" "swstat = 0x40" "$(tt_row 14 1 13)"
  tt_expect_eq "$key at B: instruction, row 15" \
    "Please, set the B/F-switch on the RC-tets module to F " "$(tt_row 15 1 54)"
  tt_expect_eq "$key at B: no type taken" "" "$(tt_row 25 1 55 | sed 's/ *$//')"
done

tt_keys F12
tt_keys Enter
tt_wait_for 25 "Key Code : Hex 0x4200,  Dec  16896"
for r in 13 14 15 16 24; do
  tt_expect_eq "row $r after the prompt" "" "$(tt_row $r 1 55 | sed 's/ *$//')"
done

tt_keys Escape
status=$(tt_wait_exit)
tt_expect_eq "exit status" 0 "$status"
tt_expect_eq "alternate screen after the end" 0 "$(tt_pane '#{alternate_on}')"
# Nothing of the station is left on the terminal.
leftover=$(tt_screen | grep -v '^Pane is dead' | tr -d ' \n')
tt_expect_eq "screen after the end" "" "$leftover"
echo "ok"
