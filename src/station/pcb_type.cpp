/*
 * Answers each question from the type letter alone, keeping no state.
 */
#include "station/pcb_type.h"

bool pcb_type_chosen(char type) { return type == 'B' || type == 'F' || type == 'D'; }

bool wired_as_f(char type) { return type == 'F' || type == 'D'; }

// Any letter but 'B' gives 'F', even 'X', for which wired_as_f is false.
char switch_position_for(char type) { return type == 'B' ? 'B' : 'F'; }

int connector_count(char type) {
  switch (type) {
    case 'F': return 3;
    case 'D': return 9;
    default: return 6;
  }
}
