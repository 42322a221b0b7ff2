#include "shell/shell.h"

void draw_menu(int) {}
