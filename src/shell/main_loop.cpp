#include "shell/shell.h"
#include "shell/station.h"

int station_main() { return 0; }

int run_command(uint16_t) { return 0; }
