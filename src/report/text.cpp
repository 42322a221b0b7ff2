/*
 * Trims, escapes and formats text for the report's readers and writers. The trimming functions
 * return views into the caller's text, which must outlive them, while the escaping functions build
 * new strings. Only iso_timestamp() depends on outside state, the TZ variable, and keeps its last
 * result per thread.
 */
#include "report/text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace report {

// Only blanks and tabs go; a carriage return or line feed at the end stays and also protects
// blanks before it.
std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_right(s);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// substr() stops at the end of s, so a text shorter than the prefix simply does not match.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is printable and passes unchanged, so the output cannot be turned back into the
    // input with certainty.
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

void append_fixed(std::string& out, double value, int decimals) {
  char buffer[64];
  // to_chars() ignores the locale, so the decimal sign is a point everywhere: 1.5 with 2 decimals
  // gives "1.50".
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  out.append(buffer, r.ptr);
}

void append_int(std::string& out, long long value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

std::string iso_timestamp(const std::string& date, const std::string& time) {
  // The lengths also guarantee that the fixed offsets into both strings below stay inside them.
  if (date.size() != 10 || time.size() != 8) return "";
  // The rows of a block share its date and time: the zone is looked up once
  // (a cache of each thread's own: the loader's connections write side by side).
  thread_local std::string last_date, last_time, last_zone, last;
  const char* zone_variable = std::getenv("TZ");
  // The zone is part of the cache key, so a change of TZ between two calls is not answered with
  // the old offset.
  const std::string zone = zone_variable ? zone_variable : "";
  if (date == last_date && time == last_time && zone == last_zone) return last;
  std::tm tm{};
  tm.tm_year = std::atoi(date.c_str()) - 1900;
  tm.tm_mon = std::atoi(date.c_str() + 5) - 1;
  tm.tm_mday = std::atoi(date.c_str() + 8);
  tm.tm_hour = std::atoi(time.c_str());
  tm.tm_min = std::atoi(time.c_str() + 3);
  tm.tm_sec = std::atoi(time.c_str() + 6);
  tm.tm_isdst = -1;  // the zone's own rule for that day
  const std::time_t t = std::mktime(&tm);
  // Stays 0, written as "+00:00", when mktime() cannot convert the time.
  long offset = 0;
  std::tm local{};
  if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &local)) offset = local.tm_gmtoff;
  char text[40];
  // The sign is taken off first so that hours and minutes divide cleanly: an offset of -12600 s
  // gives 210 minutes and "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, "%sT%s%c%02ld:%02ld", date.c_str(), time.c_str(), offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  last_date = date;
  last_time = time;
  last_zone = zone;
  last = text;
  return last;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace report
