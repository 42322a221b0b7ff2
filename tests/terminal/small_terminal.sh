# A terminal smaller than 80x25 shows a short notice instead of a clipped
# station screen; once it is large enough, the whole screen is drawn again.
source "$(dirname "$0")/lib.sh"

tt_start_station -x 60 -y 20
tt_wait_screen "pptest needs a terminal"
tt_wait_screen "this one is 60x20."

tt_resize 80 25
tt_wait_first_key
tt_expect_eq "title bar after the resize" \
  " ─────── Patch-Panel Test Program ───────────────────────────────────────────── " "$(tt_row 1)"
tt_expect_eq "menu box after the resize" " ╚════ ESC - Exit ════╝ " "$(tt_row 23 57 24)"
! tt_screen_has "needs a terminal" || tt_fail "the notice is still there"

# Larger than 80x25: the station keeps its place at the top left.
tt_resize 100 30
tt_wait_key "no key wait after the resize"
tt_expect_eq "title bar in a larger terminal" \
  " ─────── Patch-Panel Test Program ───────────────────────────────────────────── " "$(tt_row 1 1 80)"
echo "ok"
