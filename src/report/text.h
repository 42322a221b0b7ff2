// Small text helpers shared by the readers and the writers of the report.
#pragma once

#include <string>
#include <string_view>

namespace report {

std::string_view trim(std::string_view s);
std::string_view trim_right(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);

// A text from a file made safe for a terminal: control bytes and bytes
// outside ASCII are shown as \xNN, so nothing read can move the cursor or
// change colours on the engineer's screen.
std::string printable(std::string_view s);

// A number with a fixed count of decimals (the count the station prints it
// with), appended to out.
void append_fixed(std::string& out, double value, int decimals);
void append_int(std::string& out, long long value);

// Text escaped for HTML element content and attribute values.
std::string html_escape(std::string_view s);

}  // namespace report
