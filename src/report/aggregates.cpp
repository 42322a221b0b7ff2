/*
 * Breaks a parsed block down into signed additions to the maps of a Tally, keyed by station and
 * day. Tally::add_block drives the work: it counts the verdict, adds the measured values as
 * deviations from their line's reference, then the failures that failures_of collects through
 * cause_of and screen_only, and last the messages of the rig. The references have to exist first,
 * so a caller gathers values with statistics_values, chooses a reference for each new group, and
 * only then tallies. Sums and counts can be taken back with sign -1; a least or greatest value
 * cannot, so it is only marked for finding again.
 */
#include "report/aggregates.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "report/limits.h"
#include "report/text.h"

namespace report {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The dot and the digits count as word characters, so that a name such as "v1.2" or "J12" is kept
// whole by cause_of instead of losing its later digits.
bool word_char(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'; }

// The unit that follows a measured number in a warning ("+432.4 V").
std::string unit_word(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && rest[i] == ' ') ++i;
  size_t end = i;
  while (end < rest.size() && rest[end] != ' ') ++end;
  const std::string_view w = rest.substr(i, end - i);
  for (const char* unit : {"V", "nA", "nF", "ohm", "%"})
    if (w == unit) return unit;
  if (w == "Ohm") return "ohm";
  return "";
}

// NaN stands for "no value yet". A comparison with NaN is false, so without the isnan tests the
// first value would never be taken.
void merge_extremes(double& least, double& most, double value) {
  if (std::isnan(least) || value < least) least = value;
  if (std::isnan(most) || value > most) most = value;
}

bool judged(std::string_view verdict) { return verdict == "pass" || verdict == "fail"; }

// The checks the station shows on its screen only, for a row that no
// written warning names: what of it fails, with the value that fails.
void screen_only(Test test, const Row& row, int index, std::vector<Failure>& out) {
  const std::vector<Judgement> judged_values = judge_row(test, row);
  if (test != Test::hv) {
    // The capacitance and resistance tests warn on every failing line: a
    // value outside without a warning comes from a file the station did not
    // write as it stands. One cause for the row.
    for (const Judgement& j : judged_values)
      if (!j.passed) {
        out.push_back({index, {std::string(column_info[j.column].name) + " outside its limits", row.value[j.column],
                               column_info[j.column].unit}});
        return;
      }
    return;
  }
  // Points into judged_values. Leakage currents that fail together make one failure, with the
  // value furthest from zero: 150 and -300 give -300.
  const Judgement* leakage = nullptr;
  for (const Judgement& j : judged_values) {
    if (j.passed) continue;
    if (j.column == hv_bias_v) {
      // The text already has the form cause_of produces, '#' included, because it goes into the
      // failure without passing through there.
      out.push_back({index, {"WARNING : Low output voltage : # V ! (screen only)", row.value[hv_bias_v], "V"}});
    } else if (!leakage || std::fabs(row.value[j.column]) > std::fabs(row.value[leakage->column])) {
      leakage = &j;
    }
  }
  if (leakage)
    out.push_back({index, {"WARNING : High leakage, > 100 nA ! (screen only)", row.value[leakage->column], "nA"}});
}

}  // namespace

bool aggregated(Column column) {
  switch (column) {
    case cx_nf:
    case rx_ohm:
    case hv_bias_v:
    case ihvret_na:
    case ignd_na:
    case tol:
      return true;
    default:
      return false;
  }
}

bool in_statistics(const Block& block, std::string_view verdict) {
  return block.status == BlockStatus::complete && judged(verdict);
}

// Copies the text while replacing its free-standing numbers. "Low output voltage : +432.4 V !"
// becomes "Low output voltage : # V !" with value 432.4 and unit "V", so that runs with different
// readings share one cause.
FailureCause cause_of(Test test, const Row* row, std::string_view warning) {
  FailureCause c;
  const std::string_view s = trim(warning);
  std::string& out = c.text;
  for (size_t i = 0; i < s.size();) {
    const char ch = s[i];
    size_t j = i;
    if ((ch == '+' || ch == '-') && j + 1 < s.size() && digit(s[j + 1])) ++j;
    // A digit right after a letter, digit or dot belongs to a name and stays in the text, since it
    // tells causes apart.
    const bool number = digit(s[j]) && !(i > 0 && word_char(s[i - 1]));
    if (!number) {
      if (!(ch == ' ' && (out.empty() || out.back() == ' '))) out += ch;
      ++i;
      continue;
    }
    size_t k = j;
    bool decimal = false;
    // A hexadecimal number is taken as one token; otherwise "0x1F" would leave "#x1F" and each
    // code would be a cause of its own. It gives no value, as decimal stays false.
    if (s[k] == '0' && k + 2 < s.size() && (s[k + 1] == 'x' || s[k + 1] == 'X') && hex_digit(s[k + 2])) {
      k += 2;
      while (k < s.size() && hex_digit(s[k])) ++k;
    } else {
      while (k < s.size() && digit(s[k])) ++k;
      // The dot belongs to the number only when a digit follows, so a full stop after "12" stays
      // in the text.
      if (k + 1 < s.size() && s[k] == '.' && digit(s[k + 1])) {
        decimal = true;
        ++k;
        while (k < s.size() && digit(s[k])) ++k;
      }
    }
    const std::string_view token = s.substr(i, k - i);
    const size_t before = out.find_last_not_of(' ');
    if (before != std::string::npos && (out[before] == '<' || out[before] == '>')) {
      out += token;  // a limit ("< 20 nA"), the same on every warning of its kind
    } else {
      out += '#';
      // Only the first number with a decimal part becomes the value; whole numbers are masked but
      // not measured.
      if (decimal && std::isnan(c.value)) {
        std::string_view digits = token;
        // std::from_chars accepts a leading minus but not a plus.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        double v = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc()) {
          c.value = v;
          c.unit = unit_word(s.substr(k));
        }
      }
    }
    i = k;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // No decimal number stood in the text, so the row supplies the value. A note has no row and
  // keeps NaN.
  if (std::isnan(c.value) && row) {
    // A line's warning: the value the station judged the line by; a high
    // leakage: the current furthest from zero.
    Column deciding = test == Test::cx ? tol : test == Test::rx ? rx_ohm : column_count;
    if (test == Test::hv && s.find("leakage") != std::string_view::npos && row->has(ihvret_na) && row->has(ignd_na))
      deciding = std::fabs(row->value[ignd_na]) > std::fabs(row->value[ihvret_na]) ? ignd_na : ihvret_na;
    // column_count means that no column decides, as for a high-voltage warning that is not about
    // leakage.
    if (deciding != column_count && row->has(deciding)) {
      c.value = row->value[deciding];
      c.unit = column_info[deciding].unit;
    }
  }
  if (std::isnan(c.value)) c.unit.clear();
  return c;
}

// A row with warnings gives one failure for each and is not judged again, so that a leakage
// already warned about is not counted twice.
std::vector<Failure> failures_of(const Block& block) {
  std::vector<Failure> out;
  for (size_t i = 0; i < block.rows.size(); ++i) {
    const Row& r = block.rows[i];
    for (const Message& w : r.warnings) out.push_back({static_cast<int>(i), cause_of(block.test, &r, w.text)});
    if (r.warnings.empty()) screen_only(block.test, r, static_cast<int>(i), out);
  }
  for (const Message& n : block.notes) out.push_back({-1, cause_of(block.test, nullptr, n.text)});
  return out;
}

// The card named in the text goes before the run's own test: "HV-Test card" in a capacitance run
// counts against the HV-Test.
std::string card_of(Test test, std::string_view message) {
  const std::string_view s = trim(message);
  if (s.find("Delta-T") != std::string_view::npos) return "Delta-T";
  for (const Test t : all_tests) {
    const std::string card = std::string(test_name(t)) + " card";
    if (s.find(card) != std::string_view::npos) return test_name(t);
  }
  return test_name(test);
}

LineGroup line_group(const Block& block, const Row& row, Column column) {
  return {block.pcb_type, static_cast<int>(block.test), row.line, row.name, static_cast<int>(column)};
}

void statistics_values(const Block& block, std::string_view verdict, std::map<LineGroup, std::vector<double>>& out) {
  // The same conditions under which add_block looks up references; if this were narrower, a group
  // could lack the reference needed there.
  if (!in_statistics(block, verdict) || block.date.empty()) return;
  for (const Row& r : block.rows)
    for (int c = 0; c < column_count; ++c)
      if (aggregated(static_cast<Column>(c)) && r.has(static_cast<Column>(c)))
        out[line_group(block, r, static_cast<Column>(c))].push_back(r.value[c]);
}

// Takes a copy because nth_element reorders it. Four values give index (4 - 1) / 2 = 1, the second
// smallest; an empty set gives 0.
double lower_median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = (values.size() - 1) / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
  return values[middle];
}

void Tally::add_first_run(long long station, const std::string& day, char pcb_type, Test test, bool passed, int sign) {
  if (day.empty()) return;
  RunCounts& r = runs[{station, day, pcb_type, static_cast<int>(test)}];
  r.first_runs += sign;
  if (passed) r.first_passed += sign;
}

// To take a run back, pass the verdict and first-run mark it was added with; other arguments would
// lower different counters from those it raised.
void Tally::add_block(long long station, const Block& block, std::string_view verdict, bool first_run, int sign,
                      const References& references) {
  if (block.date.empty()) return;
  const std::string& day = block.date;
  const int test = static_cast<int>(block.test);
  RunCounts& r = runs[{station, day, block.pcb_type, test}];
  if (judged(verdict)) {
    r.runs += sign;
    if (verdict == "pass") r.passed += sign;
    if (first_run) add_first_run(station, day, block.pcb_type, block.test, verdict == "pass", sign);
  } else if (verdict == "incomplete") {
    r.incomplete += sign;
  } else if (verdict == "equipment fault") {
    r.equipment += sign;
  } else {
    r.no_verdict += sign;
  }

  if (in_statistics(block, verdict)) {
    for (const Row& row : block.rows) {
      const std::vector<Judgement> judged_values = judge_row(block.test, row);
      for (int c = 0; c < column_count; ++c) {
        const Column column = static_cast<Column>(c);
        if (!aggregated(column) || !row.has(column)) continue;
        // at() throws when the group has no reference, so the references must be complete before
        // this call.
        const LineReference& reference = references.at(line_group(block, row, column));
        LineSums& s = lines[{station, day, reference.id}];
        // With reference 100 and value 100.5 the sums grow by 0.5 and 0.25. The mean is the
        // reference plus sum_dev / n, and small deviations lose less precision than sums of the
        // full values.
        const double deviation = row.value[c] - reference.reference;
        s.n += sign;
        s.sum_dev += sign * deviation;
        s.sum_dev2 += sign * deviation * deviation;
        const Judgement* j = judgement_of(judged_values, column);
        if (j && !j->passed) s.outside += sign;
        // Subtracting cannot tell which value was the next least or greatest, so a take-back
        // leaves both alone and sets the flag that makes the database code recompute the figures.
        if (sign > 0)
          merge_extremes(s.min, s.max, row.value[c]);
        else
          s.taken_back = true;
      }
    }
  }

  if (verdict == "fail") {
    for (const Failure& f : failures_of(block)) {
      const Row* row = f.row >= 0 ? &block.rows[static_cast<size_t>(f.row)] : nullptr;
      CauseSums& s = causes[{station, day, block.pcb_type, test, row ? row->line : 0, row ? row->name : "", f.cause.text}];
      s.failures += sign;
      // A failure without a unit does not blank one already known for the cause.
      if (!f.cause.unit.empty() || s.unit.empty()) s.unit = f.cause.unit;
      // Counted as a failure but not in value_n, so that an average divides only by failures with
      // a value. With no least or greatest involved, its take-back needs no recomputing.
      if (std::isnan(f.cause.value)) continue;
      s.value_n += sign;
      s.value_sum += sign * f.cause.value;
      if (sign > 0)
        merge_extremes(s.min, s.max, f.cause.value);
      else
        s.taken_back = true;
    }
  }

  // The rig's own messages, whatever the run's verdict.
  std::set<FaultKey> in_this_run;
  for (const Message& m : block.notes) {
    if (!is_equipment_message(m.text)) continue;
    const FaultKey key{station, day, card_of(block.test, m.text), std::string(trim(m.text))};
    FaultCounts& f = faults[key];
    f.faults += sign;
    // insert reports true only the first time a key is seen in this block: a message written three
    // times adds 3 to faults and 1 to runs.
    if (in_this_run.insert(key).second) f.runs += sign;
  }
}

}  // namespace report
