// The patch-panel lines of a connector, their references and the codes that
// route them to the measuring cards, with the rules by which the PCB type
// removes lines or changes how a line is reached.
#include "measure/line_table.h"

#include "station/pcb_type.h"

// Line 17 shares line 12's cross-connection bit: the capacitance test reaches
// it through line 12's position. Line 18 (the shield) only has a resistance.
const patch_line line_table[line_count] = {
    {"HV-Bias ", 0x0080, 15.0f, 13, 0.5f},   {"HV-Retrn", 0x0002, 1000.0f, 14, 0.5f},
    {"Temp-2  ", 0x8000, 1000.0f, 6, 0.5f},  {"VccSense", 0x0200, 100.0f, 11, 0.5f},
    {"AgndSens", 0x0040, 100.0f, 5, 0.5f},   {"VddSense", 0x0001, 100.0f, 8, 0.5f},
    {"DgndSens", 0x4000, 100.0f, 4, 0.5f},   {"Reset   ", 0x0100, 100.0f, 7, 0.5f},
    {"Temp-1  ", 0x0020, 1000.0f, 3, 0.5f},  {"Select  ", 0x0004, 1000.0f, 9, 0.5f},
    {"PIN-Bias", 0x2000, 1000.0f, 2, 0.5f},  {"ILED-b  ", 0x0400, 2000.0f, 10, 0.5f},
    {"ILED-a  ", 0x0010, 2000.0f, 1, 0.5f},  {"Vdd-Supp", 0x0008, 4700.0f, 17, 0.1f},
    {"Vcc-Supp", 0x1000, 4700.0f, 16, 0.1f}, {"Agnd    ", 0x0800, 1000.0f, 12, 0.1f},
    {"Dgnd    ", 0x0400, 1000.0f, 15, 0.1f}, {"Shield  ", 0x0000, 0.0f, 0, 0.1f},
};

// Line 12 does not exist on any type; D boards have no line 3 either.
bool line_is_skipped(char type, int index) {
  if (index == 11) return true;
  return type == 'D' && index == 2;
}

int cx_last_index(char type) { return wired_as_f(type) ? 16 : 15; }

// Bit 0x80 marks the first line of a measured pair, bit 0x40 the second:
// line 16 is read with line 15, and on F and D boards line 17 (reached as
// position 11) with line 14.
int cx_line_code(char type, int index) {
  switch (index) {
    case 13: return wired_as_f(type) ? 0x8D : 0x0D;
    case 14: return 0x8E;
    case 15: return 0x4F;
    case 16: return 0x4B;
    default: return index;
  }
}

// F and D boards carry half the ILED capacitance on lines 12 and 13.
float cx_reference_nf(char type, int index) {
  const float cr = line_table[index].cr_nf;
  if (wired_as_f(type) && (index == 11 || index == 12)) return cr / 2.0f;
  return cr;
}

// Inputs 0..7 in group 0x08, 8..15 in group 0x10, 16 and 17 in group 0x20.
int rx_select_code(int index) {
  if (index < 8) return 0x08 | index;
  if (index < 16) return 0x10 | (index & 7);
  return 0x20 | (index & 7);
}
