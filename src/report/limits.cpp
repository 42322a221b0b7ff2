/*
 * Turns the values of a row into verdicts. judge_row looks up the limits of each value through
 * limits_of, compares them in inside and returns one Judgement for each judged value that the row
 * holds; row_passed then asks that all of them passed and that no warning stands. Nothing is kept
 * between calls.
 */
#include "report/limits.h"

#include <cmath>

namespace report {

Limits limits_of(Test test, Column column, double rmax) {
  switch (column) {
    case tol:
      if (test == Test::cx) return {-cx_tol_limit, cx_tol_limit, "beyond 30 % either way warns"};
      return {NAN, rx_tol_limit, "above 0 % (Rx 1 % or more above Rmax) warns"};
    case rx_ohm:
      return {NAN, rmax * 1.01, "1 % or more above Rmax warns"};
    case hv_bias_v:
      return {hv_bias_min_v, NAN, "below 450 V: low output voltage"};
    case ihvret_na:
    case ignd_na:
      return {-hv_leakage_max_na, hv_leakage_max_na, "beyond 100 nA either way: high leakage"};
    default:
      return {NAN, NAN, ""};
  }
}

namespace {

// A NaN limit leaves its side open: limits of {NaN, 0} accept -5 and 0 but not 1.
bool inside(const Limits& l, double v) {
  return !(!std::isnan(l.low) && v < l.low) && !(!std::isnan(l.high) && v > l.high);
}

}  // namespace

std::vector<Judgement> judge_row(Test test, const Row& row) {
  std::vector<Judgement> out;
  auto judge = [&](Column c, bool passed, double rmax = 0) {
    if (!row.has(c)) return;
    const Limits l = limits_of(test, c, rmax);
    out.push_back({c, l.low, l.high, passed});
  };
  switch (test) {
    case Test::cx:
      if (row.has(tol)) judge(tol, inside(limits_of(test, tol), row.value[tol]));
      break;
    case Test::rx:
      if (row.has(tol)) {
        // The station judges the truncated Tol; the ohm limit only shows where that lies.
        const bool passed = inside(limits_of(test, tol), row.value[tol]);
        // Without an Rmax the ohm limit is NaN, yet the verdict stands, since it comes from the
        // Tol; an Rmax of 100 gives 101 ohm.
        judge(rx_ohm, passed, row.has(rmax_ohm) ? row.value[rmax_ohm] : NAN);
        judge(tol, passed);
      }
      break;
    case Test::hv:
      for (const Column c : {hv_bias_v, ihvret_na, ignd_na})
        if (row.has(c)) judge(c, inside(limits_of(test, c), row.value[c]));
      break;
  }
  return out;
}

// The pointer leads into `judged` and is good only while that vector lives unchanged.
const Judgement* judgement_of(const std::vector<Judgement>& judged, Column column) {
  for (const Judgement& j : judged)
    if (j.column == column) return &j;
  return nullptr;
}

bool row_passed(Test test, const Row& row) {
  if (!row.warnings.empty()) return false;
  for (const Judgement& j : judge_row(test, row))
    if (!j.passed) return false;
  return true;
}

}  // namespace report
