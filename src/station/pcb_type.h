// The PCB types and what each one means for the station: B, F and D boards
// differ in their number of connectors, in the position of the fixture's B/F
// switch, and in how some lines are wired (the line table's rules build on
// wired_as_f). Every rule that depends on the type starts here.
#pragma once

// 'B', 'F' or 'D': a type the operator has chosen ('X' is none yet).
bool pcb_type_chosen(char type);

// F and D boards are wired alike: the fixture's B/F switch stands at F, line
// 17 is reached through line 12's position and paired with line 14, and the
// ILED lines carry half the capacitance. B boards (and no type) are not.
bool wired_as_f(char type);

// The position the B/F switch must have for the type: 'B' or 'F'.
char switch_position_for(char type);

// The connectors (sockets) of a board: F 3, D 9, B (and any other) 6.
int connector_count(char type);
