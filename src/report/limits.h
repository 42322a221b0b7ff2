// The limits the station judges a row's values by, in the values' own
// units, and the verdict of each value and of each row. A row fails when a
// value lies outside its limits or a warning stands under it; a block
// passes when it is complete and every row passes (block_passed).
#pragma once

#include <vector>

#include "report/result_file.h"

namespace report {

// One judged value of a row. A limit that does not apply is NaN; a value
// equal to a limit is inside it.
struct Judgement {
  Column column;
  double low;
  double high;
  bool passed;
};

// The judged values of a row, in column order:
//   Cx-Test  tol (Tol30)  -30 .. +30 %
//   Rx-Test  rx_ohm       below 1.01 x Rmax ohm (the station fails Tol +1 %, that is
//                         1 % or more above Rmax; the verdict is the Tol's)
//            tol          at most 0 %
//   HV-Test  hv_bias_v    at least 450 V
//            ihvret_na, ignd_na   -100 .. +100 nA
std::vector<Judgement> judge_row(Test test, const Row& row);
// The judgement of column among judged (from judge_row), or nullptr: a
// value no limit judges.
const Judgement* judgement_of(const std::vector<Judgement>& judged, Column column);

// Every judged value inside its limits and no warning under the row.
bool row_passed(Test test, const Row& row);

// The limits of a quantity of the test's rows (the Rx limit in ohm is per
// line: `rmax` is the line's Rmax). NaN where there is none.
struct Limits {
  double low;
  double high;
  const char* rule;  // what fails, in words
};
Limits limits_of(Test test, Column column, double rmax = 0);

}  // namespace report
