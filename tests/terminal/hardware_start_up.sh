# The hardware test runs once by itself at start-up, in a real terminal: on
# the good rig it shows the converter cards' readouts and no message, then
# the first key opens the PCB-type prompt; on a rig whose Rx-Test card is not
# plugged in it shows that card's one message, waits for its key, and the
# second stage does not run. F1 runs it again from the menu.
source "$(dirname "$0")/lib.sh"
scenarios=$(realpath "$(dirname "$0")/../../scenarios")

printf 'x\r\n' >"$TT_DIR/ZK4D0001.TST"  # no start-up warning
tt_start_station
tt_wait_first_key
tt_expect_eq "GND" ">> Rx-Test card : averaged GND =  +0.000V" "$(tt_row 10 1 41)"
tt_expect_eq "Vref" ">> Rx-Test card : averaged Vref =  +2.500V" "$(tt_row 11 1 42)"
tt_expect_eq "Gain" ">> Rx-Test card : averaged Gain =  +1.000" "$(tt_row 12 1 41)"
tt_expect_eq "10 Ohm" ">> Reference 10 Ohm resistor = +10.000 Ohm" "$(tt_row 13 1 42)"
tt_expect_eq "+12V" ">> Rx-Test card : +12V = +12.000V" "$(tt_row 14 1 33)"
tt_expect_eq "-12V" ">> Rx-Test card : -12V = -12.000V" "$(tt_row 15 1 33)"
tt_expect_eq "+5Vdc" ">> HV-Test card  +5Vdc :  Vadc =  +5.000V" "$(tt_row 17 1 41)"
tt_expect_eq "+12Vdc" ">> HV-Test card +12Vdc :  Vadc = +12.000V" "$(tt_row 18 1 41)"
tt_expect_eq "-12Vdc" ">> HV-Test card -12Vdc :  Vadc = -12.000V" "$(tt_row 19 1 41)"
tt_expect_eq "HVBias" ">> HV-Test card : HVBias =  +480.0V" "$(tt_row 21 1 35)"
tt_expect_eq "Ilkgnd" ">> HV-Test card : Ilkgnd =   +25.0nA" "$(tt_row 22 1 36)"
tt_expect_eq "Ilkret" ">> HV-Test card : Ilkret =   +25.0nA" "$(tt_row 23 1 36)"
tt_expect_eq "no message: the cards are ready" "CARDS READY : the four test cards answer and calibrate" "$(tt_row 24 1 55 | sed 's/ *$//')"
tt_keys x
tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
tt_keys b
tt_wait_for 25 "Key Code : Hex 0x4200"
tt_keys F1
tt_wait_for 25 "Key Code : Hex 0x3B00"
tt_expect_eq "F1 again" ">> HV-Test card : HVBias =  +480.0V" "$(tt_row 21 1 35)"
tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"

tt_tmux kill-session -t station
tt_start_station -- --scenario "$scenarios/missing_card.toml"
tt_wait_for 24 ">> ERROR : Rx-Test card not found at address 0x0C-0x0F !"
tt_expect_eq "its key" "    Press any key ..." "$(tt_row 25 1 21)"
tt_keys Enter
tt_wait_first_key
tt_expect_eq "no second stage" "" "$(tt_row 21 1 55 | sed 's/ *$//')"
tt_keys x
tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
echo "ok"
