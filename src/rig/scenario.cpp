// Scenario files: TOML, read with toml++. Every key is checked: an unknown
// key or a value of the wrong kind is an error naming the file, the line and
// the key, so that a typo can never quietly leave a good board in the rig.
#include "rig/scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <toml++/toml.h>

namespace rig {
namespace {

// Turns the text of a TOML file into a Scenario. load_scenario reads and parses the file, then
// read_scenario hands each table to Loader::keys with a map from key to handler; a handler for a
// nested table calls keys again with a map of its own. Handlers write straight into a Scenario
// local to load_scenario, and the first problem throws ScenarioError, so the caller's object is
// replaced only once everything has been accepted. Checks that need several keys at once run after
// their table has been walked. expected_for later merges the expectations for one type, and
// printable cleans text for the terminal.
struct ScenarioError {
  std::string message;
};

// Holds the file name and the current place (where_ and key_), so a check deep inside a handler
// can fail without being told where it is. Handlers keep pointers or references to the Loader, so
// it has to outlive every walk.
class Loader {
 public:
  explicit Loader(std::string file) : file_(std::move(file)) {}

  using KeyHandler = std::function<void(const toml::node&)>;

  // Walk a table: every key must have a handler.
  void keys(const toml::table& table, const std::string& where,
            const std::map<std::string, KeyHandler, std::less<>>& handlers) {
    // toml++ keeps a table sorted by key, so handlers run in key order and not in the order of the
    // file. No handler may count on another key of its table having been read already.
    for (auto&& [key, node] : table) {
      // Set before the lookup, so that an unknown key is itself named in the message.
      context(where, std::string(key.str()));
      const auto handler = handlers.find(key.str());
      if (handler == handlers.end()) fail(key.source(), "unknown key");
      handler->second(node);
    }
  }

  // A nested keys call overwrites this place and does not put the old one back on return.
  // check_test_expectation, which runs after such walks, therefore sets its own. An empty key
  // makes the message speak of the table as a whole.
  void context(std::string where, std::string key) {
    where_ = std::move(where);
    key_ = std::move(key);
  }

  // "FILE:LINE: [table] key: what", or "FILE:LINE: [table]: what" for a table.
  [[noreturn]] void fail(const toml::source_region& at, const std::string& what) const {
    std::string message = file_ + ":" + std::to_string(at.begin.line) + ": ";
    if (!where_.empty()) message += "[" + where_ + "]" + (key_.empty() ? "" : " ");
    message += key_ + ": " + what;
    throw ScenarioError{message};
  }

  // The limit is inclusive and defaults to 0, so a caller that wants negative values has to ask
  // for them, as signed_number does.
  double number(const toml::node& node, double least = 0.0) const {
    if (!node.is_number()) fail(node.source(), "expected a number");
    // Not a number, an infinity, or an integer beyond what a number here
    // holds exactly: refused, never taken as something else.
    double value = NAN;
    if (node.is_integer()) {
      const int64_t whole = node.value<int64_t>().value_or(0);
      // Both ends, 2^53 and -2^53, are refused. An integer outside leaves value at NAN, which the
      // finite check below turns into the error.
      if (whole > -(int64_t{1} << 53) && whole < (int64_t{1} << 53)) value = static_cast<double>(whole);
    } else {
      value = node.value<double>().value_or(NAN);
    }
    // TOML itself allows inf and nan as floats, so this catches those as well as the oversized
    // integers.
    if (!std::isfinite(value)) fail(node.source(), "expected a finite number");
    if (value < least) fail(node.source(), "expected a number of at least " + trimmed(least));
    return value;
  }

  // A number of either sign (finite, like every number here).
  double signed_number(const toml::node& node) const {
    // No finite value lies below minus infinity, so the lower limit never triggers.
    return number(node, -std::numeric_limits<double>::infinity());
  }

  double positive_number(const toml::node& node) const {
    // number has already refused anything below 0, with its own message; what is left to refuse
    // here is 0 itself.
    const double value = number(node);
    if (value <= 0.0) fail(node.source(), "expected a number above 0");
    return value;
  }

  bool boolean(const toml::node& node) const {
    if (!node.is_boolean()) fail(node.source(), "expected true or false");
    return node.value<bool>().value_or(false);
  }

  std::string string(const toml::node& node) const {
    if (!node.is_string()) fail(node.source(), "expected a text in quotes");
    return node.value<std::string>().value_or("");
  }

  // Both limits are inclusive. A wrong kind and a value out of range give the same message, so
  // what has to describe the whole range. Callers narrow the result to int, uint8_t or uint16_t
  // and rely on these limits for the value to fit.
  int64_t integer(const toml::node& node, int64_t least, int64_t most, const std::string& what) const {
    if (!node.is_integer()) fail(node.source(), "expected " + what);
    const int64_t value = node.value<int64_t>().value_or(0);
    if (value < least || value > most) fail(node.source(), "expected " + what);
    return value;
  }

  const toml::table& table(const toml::node& node) const {
    if (!node.is_table()) fail(node.source(), "expected a table");
    return *node.as_table();
  }

 private:
  static std::string trimmed(double v) {
    // std::to_string writes six decimals: 0.5 becomes "0.500000" and is cut to "0.5". The loop
    // stops once the point is gone, so "10.000000" ends as "10" and keeps its own zero.
    std::string s = std::to_string(v);
    while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) s.pop_back();
    return s;
  }

  std::string file_;
  std::string where_;
  std::string key_;
};

using KeyHandlers = std::map<std::string, Loader::KeyHandler, std::less<>>;

// --- the presence echoes and the Rx-Test card's converter ---------------------

// A number that may be negative, within [least, most].
double number_within(Loader& in, const toml::node& n, double least, double most, const std::string& what) {
  // The lower limit is lifted here so that a value too small gets the caller's wording and not the
  // general "at least" message.
  const double value = in.number(n, -std::numeric_limits<double>::infinity());
  if (!(value >= least && value <= most)) in.fail(n.source(), "expected " + what);
  return value;
}

// echo_floating_bits: the bits of the card's echo that float high. (The
// handlers outlive this call, so they hold pointers, not the references.)
void add_echo_key(Loader& in, const std::string& name, CardSetup& card, KeyHandlers& handlers) {
  // For any other card the key is not registered, so Loader::keys reports it as unknown.
  if (name != "delta_t" && name != "cx_test" && name != "rx_test") return;
  // RxTestCard::read ORs this mask into the selector echo. Keeping it within bits 0-5 leaves 0x40
  // (overload) and 0x80 (ready) to the card's own state.
  const int most = name == "rx_test" ? 0x3F : 0x0F;
  const std::string what = name == "rx_test" ? "a bit mask from 0x00 to 0x3F" : "a bit mask from 0x0 to 0xF";
  handlers["echo_floating_bits"] = [l = &in, c = &card, most, what](const toml::node& n) {
    c->echo_floating_bits = static_cast<uint8_t>(l->integer(n, 0, most, what));
  };
}

// The handlers run after this function has returned, so they point at the Loader and at rx, both
// of which belong to the callers further up.
void add_rx_converter_keys(Loader& in, RxConverterSetup& rx, KeyHandlers& handlers) {
  constexpr double any = std::numeric_limits<double>::max();
  // Builds a handler for one field. The captured reference is bound to the field inside rx, not to
  // anything local. With the largest double as limit on both sides, every finite number passes.
  auto finite = [l = &in](double& value) {
    return [l, &value](const toml::node& n) { value = number_within(*l, n, -any, any, "a finite number"); };
  };
  // Counts status reads from 1. RxTestCard::write passes the converter one less, so 3 becomes 2
  // and 1 becomes 0.
  handlers["ready_on_read"] = [l = &in, r = &rx](const toml::node& n) {
    r->ready_on_read = static_cast<int>(l->integer(n, 1, 1000, "a whole number from 1 to 1000"));
  };
  // The ground input reaches the converter through 0.2, so +-2 V is its range.
  handlers["ground_v"] = [l = &in, r = &rx](const toml::node& n) {
    // The offset shifts the other inputs too: 0.1 V shows as 0.5 V on the ground input (divided by
    // 0.2) and adds 0.05 V to a resistance reading (divided by 2).
    r->ground_v = number_within(*l, n, -2.0, 2.0, "a number from -2 to 2");
  };
  handlers["reference_v"] = finite(rx.reference_v);
  handlers["plus_12v"] = finite(rx.plus_12v);
  handlers["minus_12v"] = finite(rx.minus_12v);
  handlers["reference_resistor_ohm"] = [l = &in, r = &rx](const toml::node& n) {
    r->reference_resistor_ohm = number_within(*l, n, 0.0, any, "a finite number of at least 0");
  };
  // Selector values whose conversion RxTestCard::read never reports as ready. It compares them
  // with the low six bits of the selector, hence the limit of 0x3F.
  handlers["stalling_inputs"] = [l = &in, r = &rx](const toml::node& n) {
    const std::string what = "a list of selector values from 0x00 to 0x3F";
    const toml::array* list = n.as_array();
    if (!list) l->fail(n.source(), "expected " + what);
    // A given list replaces whatever the setup held before, so an empty list means that no input
    // stalls.
    r->stalling_inputs.clear();
    for (const toml::node& item : *list)
      r->stalling_inputs.push_back(static_cast<uint8_t>(l->integer(item, 0, 0x3F, what)));
  };
}

// --- the cards ------------------------------------------------------------------

// --- the HV-Test card -----------------------------------------------------------

void add_hv_keys(Loader& in, std::map<std::string, Loader::KeyHandler, std::less<>>& handlers, HvSetup& hv) {
  handlers["busy_read"] = [&](const toml::node& n) {
    hv.busy_read = static_cast<int>(in.integer(n, 1, 1000, "a whole number from 1 to 1000"));
  };
  // Offsets, supplies and currents go through signed_number and may be negative. Times and the
  // bias voltages go through number and start at 0.
  handlers["offset_v"] = [&](const toml::node& n) { hv.offset_v = in.signed_number(n); };
  // A gain of 0 is refused along with negative ones.
  handlers["gain"] = [&](const toml::node& n) { hv.gain = in.positive_number(n); };
  handlers["reference_v"] = [&](const toml::node& n) { hv.reference_v = in.signed_number(n); };
  handlers["supply_5v"] = [&](const toml::node& n) { hv.supply_5v = in.signed_number(n); };
  handlers["supply_12v"] = [&](const toml::node& n) { hv.supply_12v = in.signed_number(n); };
  handlers["supply_minus_12v"] = [&](const toml::node& n) { hv.supply_minus_12v = in.signed_number(n); };
  handlers["bias_v"] = [&](const toml::node& n) { hv.bias_v = in.number(n); };
  handlers["bias_rise_ms"] = [&](const toml::node& n) { hv.bias_rise_ms = in.number(n); };
  handlers["bias_decay_ms"] = [&](const toml::node& n) { hv.bias_decay_ms = in.number(n); };
  handlers["bias_floor_v"] = [&](const toml::node& n) { hv.bias_floor_v = in.number(n); };
  handlers["cross_charge_na"] = [&](const toml::node& n) { hv.cross_charge_na = in.signed_number(n); };
  handlers["leakage_ground_na"] = [&](const toml::node& n) { hv.leakage_ground_na = in.signed_number(n); };
  handlers["leakage_return_na"] = [&](const toml::node& n) { hv.leakage_return_na = in.signed_number(n); };
  handlers["breakdown_after_s"] = [&](const toml::node& n) { hv.breakdown_after_s = in.number(n); };
  handlers["breakdown_na"] = [&](const toml::node& n) { hv.breakdown_na = in.signed_number(n); };
  handlers["converter_stops_after_s"] = [&](const toml::node& n) { hv.converter_stops_after_s = in.number(n); };
}

// Collects the keys that this one card accepts. A key belonging to another card stays
// unregistered, so busy_ms under [rx_test] is an unknown key.
void read_card(Loader& in, const toml::node& node, const std::string& name, CardSetup& card, bool converter,
               Scenario& s) {
  KeyHandlers handlers = {
      {"present", [&](const toml::node& n) { card.present = in.boolean(n); }},
  };
  if (converter)
    handlers["converter"] = [&](const toml::node& n) { card.converter_answers = in.boolean(n); };
  if (name == "cx_test") {
    // These two are stored in the Scenario itself, not in the CardSetup the cards have in common.
    handlers["busy_ms"] = [&](const toml::node& n) { s.cx_busy_ms = in.number(n); };
    handlers["stays_busy"] = [&](const toml::node& n) { s.cx_stays_busy = in.boolean(n); };
  }
  add_echo_key(in, name, card, handlers);
  if (name == "rx_test") add_rx_converter_keys(in, s.rx_converter, handlers);
  if (name == "hv_test") add_hv_keys(in, handlers, s.hv);
  // The lambdas above refer to this function's parameters, so the walk has to happen before it
  // returns.
  in.keys(in.table(node), name, handlers);
}

// number is the line as the file counts it, from 1, while RxTestCard indexes lines from 0.
void read_line(Loader& in, const toml::table& table, int number, LineSetup& line) {
  const std::string where = "line." + std::to_string(number);
  const std::string a_line = "a line number from 1 to " + std::to_string(board_lines) + ", not " +
                             std::to_string(number) + " itself";
  // Records the short on this line's list only, and appends, so several partners add up. A line
  // cannot be shorted with itself.
  auto other_line = [&](const toml::node& n) {
    const auto other = static_cast<int>(in.integer(n, 1, board_lines, a_line));
    if (other == number) in.fail(n.source(), "expected " + a_line);
    line.short_with.push_back(other);
  };
  in.keys(table, where,
          {
              {"capacitance_nf", [&](const toml::node& n) { line.capacitance_nf = in.number(n); }},
              {"open", [&](const toml::node& n) { line.open = in.boolean(n); }},
              {"short_to_ground", [&](const toml::node& n) { line.short_to_ground = in.boolean(n); }},
              {"short_with",
               [&](const toml::node& n) {
                 // Both short_with = 5 and short_with = [5, 7] are accepted.
                 if (const toml::array* list = n.as_array()) {
                   for (const toml::node& item : *list) other_line(item);
                 } else {
                   other_line(n);
                 }
               }},
              {"trigger_delay_ms", [&](const toml::node& n) { line.trigger_delay_ms = in.number(n); }},
              {"bad_status",
               [&](const toml::node& n) {
                 const std::string v = in.string(n);
                 if (v == "none") line.bad_status = BadStatus::none;
                 else if (v == "zero") line.bad_status = BadStatus::zero;
                 else if (v == "complete_unread") line.bad_status = BadStatus::complete_unread;
                 else in.fail(n.source(), "expected \"none\", \"zero\" or \"complete_unread\"");
               }},
              {"bad_status_reads",
               [&](const toml::node& n) {
                 line.bad_status_reads = static_cast<int>(in.integer(n, 1, 1000, "a whole number from 1 to 1000"));
               }},
              {"resistance_ohm",
               [&](const toml::node& n) {
                 // "open": a loop the resistance test finds open (the
                 // capacitance test still sees the line).
                 if (n.is_string()) {
                   if (n.value<std::string>() != "open") in.fail(n.source(), "expected a number of at least 0, or \"open\"");
                   // Infinity stands for the open loop. Since number refuses inf, the word "open"
                   // is the one way for a file to set it.
                   line.resistance_ohm = std::numeric_limits<double>::infinity();
                   return;
                 }
                 line.resistance_ohm = number_within(in, n, 0.0, std::numeric_limits<double>::max(),
                                                     "a number of at least 0, or \"open\"");
               }},
          });
}

// --- what the station must conclude -----------------------------------------
// The section [expect] is data for the faults runner; the rig never reads it.

Verdict read_verdict(Loader& in, const toml::node& n) {
  // Anything that is not a text becomes "", matches no verdict and so ends in the same message as
  // a misspelt word.
  const std::string v = n.is_string() ? in.string(n) : "";
  if (v == "pass") return Verdict::pass;
  if (v == "fail") return Verdict::fail;
  if (v == "none") return Verdict::none;
  in.fail(n.source(), "expected \"pass\", \"fail\" or \"none\"");
}

// A list of messages as the station shows them (at most a screen row), each
// a text, or a table { text = "...", times = n } for a message seen n times.
std::vector<std::string> read_messages(Loader& in, const toml::node& n) {
  const std::string what = "a list of messages in quotes (at most 80 characters), or { text = ..., times = ... }";
  const toml::array* list = n.as_array();
  if (!list) in.fail(n.source(), "expected " + what);
  std::vector<std::string> messages;
  for (const toml::node& item : *list) {
    // Points at the text wherever it is: the item itself, or the "text" entry of a table. It is
    // null when a table has no such entry, which is why it is tested before use.
    const toml::node* text = &item;
    int64_t times = 1;
    if (const toml::table* entry = item.as_table()) {
      text = entry->get("text");
      for (auto&& [key, value] : *entry) {
        if (key.str() == "times") times = in.integer(value, 1, 100000, "a count from 1 to 100000");
        else if (key.str() != "text") in.fail(key.source(), "expected " + what);
      }
    }
    if (!text || !text->is_string()) in.fail(item.source(), "expected " + what);
    const std::string message = text->value<std::string>().value_or("");
    if (message.empty() || message.size() > 80) in.fail(item.source(), "expected " + what);
    // A repeat count is expanded: { text = "x", times = 3 } becomes three equal entries in a row,
    // so readers of the list need no notion of a count.
    messages.insert(messages.end(), static_cast<size_t>(times), message);
  }
  return messages;
}

// Each type is a single letter, so once this has passed, the first character is the whole text.
bool is_type(const std::string& key) { return key == "B" || key == "F" || key == "D"; }

std::vector<char> read_types(Loader& in, const toml::node& n) {
  const std::string what = "a list of PCB types from \"B\", \"F\" and \"D\", each once";
  const toml::array* list = n.as_array();
  // An empty list is refused; leaving the key out is how a file keeps the default types.
  if (!list || list->empty()) in.fail(n.source(), "expected " + what);
  std::vector<char> types;
  for (const toml::node& item : *list) {
    const std::string t = item.is_string() ? item.value<std::string>().value_or("") : "";
    if (!is_type(t) || std::find(types.begin(), types.end(), t[0]) != types.end())
      in.fail(item.source(), "expected " + what);
    types.push_back(t[0]);
  }
  return types;
}

// The keys shared by a whole test and by one type's own table. The fields stay unset unless given,
// and expected_for depends on that: filed = [] is a given, empty list and overrides the test's
// list, while a missing key falls back to it.
void add_type_expectation_keys(Loader& in, TypeExpectation& e, KeyHandlers& handlers) {
  handlers["verdict"] = [l = &in, x = &e](const toml::node& n) { x->verdict = read_verdict(*l, n); };
  handlers["filed"] = [l = &in, x = &e](const toml::node& n) { x->filed = read_messages(*l, n); };
  handlers["shown"] = [l = &in, x = &e](const toml::node& n) { x->shown = read_messages(*l, n); };
}

void read_test_expectation(Loader& in, const toml::node& node, const std::string& where, TestExpectation& e) {
  KeyHandlers handlers;
  add_type_expectation_keys(in, e.all, handlers);
  handlers["types"] = [&](const toml::node& n) { e.types = read_types(in, n); };
  handlers["every_socket"] = [&](const toml::node& n) { e.every_socket = in.boolean(n); };
  handlers["key_at_s"] = [&](const toml::node& n) { e.key_at_s = in.number(n); };
  handlers["plug_left_charged"] = [&](const toml::node& n) { e.plug_left_charged = in.boolean(n); };
  for (const char* type : {"B", "F", "D"}) {
    // where and type are copied, since both end with their scope; type points at a string literal,
    // which stays valid.
    handlers[type] = [&in, &e, where, type](const toml::node& n) {
      KeyHandlers by_type;
      // Indexing creates the entry even when the type's table is empty, so check_test_expectation
      // still sees that the file named this type.
      add_type_expectation_keys(in, e.by_type[type[0]], by_type);
      in.keys(in.table(n), where + "." + type, by_type);
    };
  }
  in.keys(in.table(node), where, handlers);
}

// Every type a test runs on has a verdict, and a type's own table is for a
// type the test runs on.
void check_test_expectation(Loader& in, const toml::node& node, const std::string& where,
                            const TestExpectation& e, const std::vector<char>& types) {
  const toml::table& table = *node.as_table();
  for (const auto& [type, given] : e.by_type) {
    if (std::find(types.begin(), types.end(), type) != types.end()) continue;
    // The empty key makes the message name the type's table, as in "[expect.F2.D]: the test does
    // not run on type D".
    in.context(where + "." + std::string(1, type), "");
    // The entry in by_type came from this very key, so get finds it.
    in.fail(table.get(std::string(1, type))->source(), "the test does not run on type " + std::string(1, type));
  }
  for (const char type : types) {
    const auto own = e.by_type.find(type);
    // The type's own verdict or the test's common one is enough.
    if (e.all.verdict || (own != e.by_type.end() && own->second.verdict)) continue;
    in.context(where, "verdict");
    // A missing key has no position of its own, so the line reported is that of the test's table.
    in.fail(node.source(), std::string("missing (for type ") + type + ")");
  }
}

void read_expectations(Loader& in, const toml::node& node, Expectations& e) {
  const toml::table& table = in.table(node);
  // Set even for an empty section, which tells it apart from no section at all.
  e.given = true;
  e.line = static_cast<int>(node.source().begin.line);
  KeyHandlers handlers = {
      {"types", [&](const toml::node& n) { e.types = read_types(in, n); }},
      {"retest_after_repair", [&](const toml::node& n) { e.retest_after_repair = in.boolean(n); }},
      {"start_up",
       [&](const toml::node& n) {
         in.keys(in.table(n), "expect.start_up",
                 {
                     {"shown", [&](const toml::node& m) { e.start_up = read_messages(in, m); }},
                     {"ends", [&](const toml::node& m) { e.ends_at_start_up = in.boolean(m); }},
                 });
       }},
  };
  for (const int test : {2, 3, 4}) {
    const std::string key = "F" + std::to_string(test);
    // test and key are copied because each loop pass has its own. The entry in e.tests appears
    // only when the file has the key, so the loop below visits just the tests given.
    handlers[key] = [&in, &e, test, key](const toml::node& n) {
      read_test_expectation(in, n, "expect." + key, e.tests[test]);
    };
  }
  in.keys(table, "expect", handlers);

  // These checks wait for the whole section: "F2" sorts before "start_up" and "types", so neither
  // is known while the F2 handler runs.
  for (const auto& [test, expectation] : e.tests) {
    const std::string key = "F" + std::to_string(test);
    const toml::node& test_node = *table.get(key);
    if (e.ends_at_start_up) {
      in.context("expect", key);
      in.fail(test_node.source(), "the station ends at start-up, so no test runs");
    }
    // A test's own list of types takes the place of the section's list; the two are not combined.
    check_test_expectation(in, test_node, "expect." + key, expectation, expectation.types.value_or(e.types));
  }
}

void read_scenario(Loader& in, const toml::table& root, Scenario& s) {
  in.keys(root, "",
          {
              {"name", [&](const toml::node& n) { s.name = in.string(n); }},
              {"description", [&](const toml::node& n) { in.string(n); }},
              {"rig",
               [&](const toml::node& node) {
                 in.keys(in.table(node), "rig",
                         {
                             {"port",
                              [&](const toml::node& n) {
                                // "none" leaves the rig without a port address. Any other text
                                // falls through to integer, which refuses it.
                                if (n.is_string() && n.value<std::string>() == "none") {
                                  s.port_base.reset();
                                  return;
                                }
                                s.port_base = static_cast<uint16_t>(
                                    in.integer(n, 1, 0xFFFD, "a port address such as 0x378, or \"none\""));
                              }},
                             {"powered", [&](const toml::node& n) { s.powered = in.boolean(n); }},
                             {"switch",
                              [&](const toml::node& n) {
                                const std::string v = in.string(n);
                                if (v != "B" && v != "F" && v != "b" && v != "f")
                                  in.fail(n.source(), "expected \"B\" or \"F\"");
                                s.switch_at_b = v == "B" || v == "b";
                              }},
                             {"noise_percent", [&](const toml::node& n) { s.noise_percent = in.number(n); }},
                             {"spread_percent", [&](const toml::node& n) { s.spread_percent = in.number(n); }},
                             {"seed",
                              [&](const toml::node& n) {
                                // TOML integers are signed 64-bit, so the upper limit excludes
                                // nothing; only negative seeds are refused.
                                s.seed = static_cast<uint64_t>(
                                    in.integer(n, 0, INT64_MAX, "a whole number of 0 or more"));
                              }},
                             {"hv_watchdog_ms",
                              [&](const toml::node& n) {
                                s.hv_watchdog_ms = in.positive_number(n);
                                if (s.hv_watchdog_ms > 60000.0)
                                  in.fail(n.source(), "expected a number above 0 and up to 60000");
                              }},
                         });
               }},
              {"cx_test", [&](const toml::node& n) { read_card(in, n, "cx_test", s.cx_test, false, s); }},
              {"delta_t", [&](const toml::node& n) { read_card(in, n, "delta_t", s.delta_t, false, s); }},
              {"hv_test", [&](const toml::node& n) { read_card(in, n, "hv_test", s.hv_test, true, s); }},
              {"rx_test", [&](const toml::node& n) { read_card(in, n, "rx_test", s.rx_test, true, s); }},
              {"expect", [&](const toml::node& n) { read_expectations(in, n, s.expect); }},
              {"line",
               [&](const toml::node& node) {
                 const toml::table& lines = in.table(node);
                 // The keys here are line numbers, not fixed names, so this table is walked by
                 // hand and not through Loader::keys.
                 for (auto&& [key, entry] : lines) {
                   const std::string_view k = key.str();
                   int number = 0;
                   // Digits only and at most two of them, so std::stoi can neither throw nor
                   // overflow. A sign, a space or "100" ends in the "no such line" message.
                   const bool digits = !k.empty() && k.size() <= 2 &&
                                       k.find_first_not_of("0123456789") == std::string_view::npos;
                   if (digits) number = std::stoi(std::string(k));
                   if (!digits || number < 1 || number > board_lines) {
                     in.context("line." + std::string(k), "");
                     in.fail(key.source(), "no such line (the lines are 1 to " + std::to_string(board_lines) + ")");
                   }
                   read_line(in, in.table(entry), number, s.line(number));
                 }
               }},
          });
}

}  // namespace

// Returns false with error filled in and scenario untouched, or true with scenario replaced. On
// success error is left as it was.
bool load_scenario(const std::string& path, Scenario& scenario, std::string& error) {
  // Only a regular, readable file is a scenario. It is opened without
  // waiting (a FIFO would block the station before its screen) and read
  // whole before it is parsed.
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = printable(path) + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer concerns the very file that is
  // read below, even if the path has changed meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = printable(path) + ": not a scenario file (not a regular file)";
    return false;
  }
  char buffer[4096];
  // read may return less than a full buffer, so pieces are appended until it returns 0 at the end
  // of the file. A call interrupted by a signal (EINTR) is repeated.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      // Composed before close, which may change errno.
      error = printable(path) + ": cannot be read: " + std::strerror(errno);
      close(fd);
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);

  Scenario s;
  // The path serves as the name until a "name" key replaces it.
  s.name = path;
  s.file = path;
  try {
    const toml::table root = toml::parse(text, path);
    Loader in(path);
    read_scenario(in, root, s);
  } catch (const toml::parse_error& e) {
    // The path and the parser's description may carry characters from outside, so the whole
    // message goes through printable.
    error = printable(path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
    return false;
  } catch (const ScenarioError& e) {
    error = printable(e.message);
    return false;
  }
  // The name goes to the terminal (the rig's status, the notes after the
  // screen): nothing in it may act on the terminal.
  s.name = printable(s.name);
  scenario = std::move(s);
  return true;
}

// Settles each field on its own: the type's table first, then the test's common value, then a
// default. With verdict = "pass" and a shown list for the test, and only verdict = "fail" for B,
// type B gets fail together with the common shown list.
Expected expected_for(const TestExpectation& test, char type) {
  const auto own = test.by_type.find(type);
  // An empty set of values for a type without a table. It is a named local because first refers to
  // it until the end of the function.
  const TypeExpectation none;
  const TypeExpectation& first = own != test.by_type.end() ? own->second : none;
  Expected e;
  e.verdict = first.verdict.value_or(test.all.verdict.value_or(Verdict::none));
  e.filed = first.filed.value_or(test.all.filed.value_or(std::vector<std::string>{}));
  e.shown = first.shown.value_or(test.all.shown.value_or(std::vector<std::string>{}));
  e.plug_left_charged = test.plug_left_charged;
  return e;
}

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Plain ASCII from space to '~'. Line breaks, tabs, escape and DEL fall outside and end as
    // '?'.
    if (lead >= 0x20 && lead < 0x7F) {
      out += text[i++];
      continue;
    }
    // A well-formed UTF-8 character that is not a control code stays (the
    // terminal shows it); anything else becomes '?'.
    const size_t length = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For 0xC3
    // 0xA9 that gives 3, and the loop makes it 3 << 6 | 0x29 = 0xE9.
    char32_t code_point = length == 0 ? 0 : lead & (0x7F >> length);
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    bool well_formed = length != 0 && i + length <= text.size();
    for (size_t k = 1; well_formed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      well_formed = (next & 0xC0) == 0x80;
      code_point = code_point << 6 | (next & 0x3F);
    }
    // Refuses longer spellings of a smaller code: 0xE0 0x80 0xAF decodes to 0x2F, below the 0x800
    // that three bytes must reach.
    const bool shortest = (length == 2 && code_point >= 0x80) || (length == 3 && code_point >= 0x800) ||
                          (length == 4 && code_point >= 0x10000 && code_point <= 0x10FFFF);
    // Starting at 0xA0 drops the control codes 0x80 to 0x9F, which some terminals obey like escape
    // sequences. 0xD800 to 0xDFFF are surrogates and not characters.
    if (well_formed && shortest && code_point >= 0xA0 && !(code_point >= 0xD800 && code_point < 0xE000)) {
      out.append(text, i, length);
      i += length;
    } else {
      out += '?';
      // Moves on by one byte only, so what follows is judged afresh: 0xE2 followed by 'A' gives
      // "?A" and the letter is not lost.
      ++i;
    }
  }
  return out;
}

}  // namespace rig
