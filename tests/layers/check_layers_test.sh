#!/usr/bin/env bash
# The layer check catches an include that points the wrong way: each case
# adds one file with one include to a small tree of the real layout and
# expects the check to pass or to name the file.
set -euo pipefail
check=${1:?usage: check_layers_test.sh path/to/check-layers}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

source "$(dirname "$0")/lib.sh"
# case: FILE INCLUDE-LINE EXPECTED(pass|fail)
try() {
  local file=$1 include=$2 expected=$3
  rm -rf "$tree/src"
  mkdir -p "$tree/src"/{platform,station,bus,records,measure,shell,rig,report}
  printf '#include "platform/clock.h"\n#include <cstdio>\n' >"$tree/src/station/base.cpp"
  mkdir -p "$(dirname "$tree/src/$file")"
  printf '%s\n' "$include" >"$tree/src/$file"
  expect_check "$check" "$tree" "$expected" "$file:1" "$file with '$include'"
}

# Downward and sideways-allowed includes pass.
try bus/bus.cpp '#include "station/station.h"' pass
try measure/capacitance.cpp '#include "records/result_files.h"' pass
try measure/capacitance.cpp '#include "bus/bus.h"' pass
try shell/commands.cpp '#include "measure/capacitance.h"' pass
try main.cpp '#include "rig/rig.h"' pass
try rig/rig.cpp '#include "platform/port_io.h"' pass
try platform/terminal.cpp '#include <ncurses.h>' pass
try records/file_list.cpp '#include <cstdio>' pass
# pptest-report: its own headers and the machine's, nothing of the station's.
try report/main.cpp '#include "report/reading.h"' pass
try report/directory.cpp '#include <dirent.h>' pass
try report/html.cpp '#include "records/result_files.h"' fail
try report/main.cpp '#include "platform/dos_file.h"' fail
try shell/commands.cpp '#include "report/reading.h"' fail

# Upward includes fail.
try bus/bus.cpp '#include "shell/station.h"' fail
try station/console_helpers.cpp '#include "bus/bus.h"' fail
try platform/console.cpp '#include "station/station.h"' fail
try records/result_files.cpp '#include "measure/line_table.h"' fail
try bus/hv_card.cpp '#include "records/result_files.h"' fail
try measure/capacitance.cpp '#include "shell/shell.h"' fail
# The rig sees only the port and the clock, and never the program.
try rig/cards.cpp '#include "platform/console.h"' fail
try rig/cards.cpp '#include "bus/bus.h"' fail
try bus/bus.cpp '#include "rig/rig.h"' fail
# The program reaches the machine only through the platform.
try records/file_list.cpp '#include <dirent.h>' fail
try measure/high_voltage.cpp '#include <unistd.h>' fail
try shell/menu.cpp '#include <ncurses.h>' fail
try station/console_helpers.cpp '#include <filesystem>' fail
# A header named without its layer, and a folder that is no layer.
try bus/bus.cpp '#include "bus.h"' fail
try tools/helper.cpp '#include <cstdio>' fail

end_of_cases
