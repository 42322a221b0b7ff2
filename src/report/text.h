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

// A station's local date and time ("1996-05-09", "14:07:33") as ISO 8601
// with the offset of the report machine's time zone (TZ) at that moment:
// "1996-05-09T14:07:33+02:00". Empty for an empty date.
std::string iso_timestamp(const std::string& date, const std::string& time);

// Text escaped for HTML element content and attribute values.
std::string html_escape(std::string_view s);

}  // namespace report
