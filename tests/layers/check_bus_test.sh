#!/usr/bin/env bash
# The card bus check catches a wait, the screen, the keyboard, the guardian
# or a hook in src/bus: each case puts one file with the given lines into a
# small tree and expects the check to pass, or to fail naming the file and
# the line (the last line of the case).
set -euo pipefail
check=${1:?usage: check_bus_test.sh path/to/check-bus}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

source "$(dirname "$0")/lib.sh"
# case: EXPECTED(pass|fail) LINE...
try() {
  local expected=$1
  shift
  rm -rf "$tree/src"
  mkdir -p "$tree/src/bus"
  printf '#include "bus/bus.h"\nint bus_read(int address) { return address; }\n' >"$tree/src/bus/bus.cpp"
  printf '%s\n' "$@" >"$tree/src/bus/card.cpp"
  expect_check "$check" "$tree" "$expected" "bus/card.cpp:$#" "'$*'"
}

# Protocol: register cycles, the port, the trace, a pause handed in.
try pass '#include "bus/capacitance_cards.h"' '#include "platform/port_io.h"' '#include <array>'
try pass 'void cx_card_reset(TickWait& tick) { bus_write(0x00, 0xD0); tick.next_tick(); }'
try pass 'uint16_t control_port = 0;' 'int status = bus_read(0x07);' 'bool shown = false;'
try pass 'platform::trace_bus_access(direction, address, value);'
# Words in comments and strings are no uses.
try pass '// the caller waits (wait_ticks) and shows it (show_message)' 'const char* s = "guardian_disarm";'
try pass '/* a hook' '   std::function<void()> */ int x = 0;'
try pass "char c = '\"'; // get_key"

# Headers of what the card bus must not touch.
try fail '#include "station/station.h"'
try fail '#include "platform/guardian.h"'
try fail '#include "platform/clock.h"'
try fail '#include <thread>'
try fail '#include <functional>'
# Waits.
try fail 'void f() {' '  wait_ticks(0);'
try fail 'uint32_t t = platform::clock_ms();'
try fail 'usleep(100);'
try fail 'std::this_thread::sleep_for(d);'
try fail 'platform::shutdown_poll();'
# The screen and the keyboard.
try fail 'show_message(ring_bell, wait_for_key);'
try fail 'platform::con_bell();'
try fail 'std::snprintf(text_line, 81, "x");'
try fail 'int key = get_key();'
try fail 'if (platform::dos_kbhit()) return;'
# The guardian.
try fail 'platform::guardian_disarm();'
# Hooks.
try fail 'std::function<void()> on_change;'
try fail 'void (*listener)(int) = nullptr;'
try fail 'void set_status_listener(Listener* l);'
try fail 'Hook reset_hook;'
# After a block comment the line numbers still count.
try fail '/* one' '   two */' 'guardian_arm();'

end_of_cases
