/*
 * Checks station names and time zones, finds the zone the process runs in and can replace it. Both
 * checks return an empty string for a usable value and otherwise a text that can be shown to the
 * user. use_zone() checks nothing itself, so a zone from outside should go through zone_problem()
 * first. The zone is kept in the TZ environment variable, which belongs to the whole process: a
 * change reaches every thread.
 */
#include "report/stations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace report {

// Decodes the name one character at a time and stops at the first problem; byte positions in the
// messages count from 1. For "ü" (C3 BC) the lead byte gives 3 and length 2, then 3 << 6 | 0x3C is
// 0xFC, one character.
std::string station_name_problem(std::string_view name) {
  size_t characters = 0;
  for (size_t i = 0; i < name.size();) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
    const unsigned char b = byte(i);
    uint32_t code = 0;
    size_t length = 0;
    if (b < 0x80) code = b, length = 1;
    else if (b >= 0xC2 && b <= 0xDF) code = b & 0x1F, length = 2;
    else if (b >= 0xE0 && b <= 0xEF) code = b & 0x0F, length = 3;
    else if (b >= 0xF0 && b <= 0xF4) code = b & 0x07, length = 4;
    else return "it is not UTF-8 (byte " + std::to_string(i + 1) + ")";
    // Must come before the loop below, which would otherwise read past the end of the view.
    if (i + length > name.size()) return "it is not UTF-8 (it ends inside a character)";
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return "it is not UTF-8 (byte " + std::to_string(i + k + 1) + ")";
      code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, the surrogates and what lies beyond U+10FFFF are no characters.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return "it is not UTF-8 (byte " + std::to_string(i + 1) + ")";
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return "it holds a control character";
    ++characters;
    i += length;
  }
  if (characters == 0) return "it is empty";
  // The limit counts characters, not bytes: 64 times "ü" is 128 bytes and still fits.
  if (characters > 64) return "it has " + std::to_string(characters) + " characters, more than 64";
  return "";
}

namespace {

std::string zoneinfo_dir() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// A file of the time zone data: it begins with "TZif".
bool zone_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

// "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT", "<+03>-3": a name of at least
// three letters (or one in angle brackets), then the offset.
bool posix_rule(const std::string& zone) {
  // Parses only the name and the first digit of the offset; of the rest just the characters are
  // checked. "<+03>-3" has its '>' at index 4, so the sign is looked for at 5 and the digit at 6.
  // "UTC" has no digit, so it is no rule and is looked up as a file.
  size_t i = 0;
  if (!zone.empty() && zone[0] == '<') {
    i = zone.find('>');
    if (i == std::string::npos || i < 4) return false;
    ++i;
  } else {
    while (i < zone.size() && ((zone[i] >= 'A' && zone[i] <= 'Z') || (zone[i] >= 'a' && zone[i] <= 'z'))) ++i;
    if (i < 3) return false;
  }
  if (i < zone.size() && (zone[i] == '+' || zone[i] == '-')) ++i;
  if (i >= zone.size() || zone[i] < '0' || zone[i] > '9') return false;
  for (const char c : zone)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '/') return false;
  return true;
}

}  // namespace

std::string zone_problem(const std::string& zone) {
  if (zone.empty()) return "no zone given";
  if (posix_rule(zone)) return "";
  const bool name_chars = zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_+-") ==
                          std::string::npos;
  // A leading slash or ".." could lead out of the zone directory, to which the name is appended
  // below.
  if (!name_chars || zone.front() == '/' || zone.find("..") != std::string::npos)
    return "\"" + zone + "\" is no name of a time zone (such as Europe/Berlin or UTC)";
  if (!zone_file(zoneinfo_dir() + "/" + zone))
    return "the system's time zone data (" + zoneinfo_dir() + ") has no zone \"" + zone + "\"";
  return "";
}

std::string process_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    // A leading colon is dropped, and a full path is cut down to the zone's name:
    // "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
    std::string zone = tz[0] == ':' ? tz + 1 : tz;
    const size_t at = zone.find("/zoneinfo/");
    if (zone.front() == '/' && at != std::string::npos) zone = zone.substr(at + 10);
    return zone;
  }
  char target[4096];
  // readlink() adds no terminating zero, so the string is built from the length n. When
  // /etc/localtime is no link, n is -1 and /etc/timezone is tried.
  const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    const std::string link(target, static_cast<size_t>(n));
    const size_t at = link.find("zoneinfo/");
    if (at != std::string::npos) return link.substr(at + 9);
  }
  std::ifstream timezone("/etc/timezone");
  std::string line;
  if (std::getline(timezone, line) && !line.empty()) return line;
  return "UTC";
}

void use_zone(const std::string& zone) {
  setenv("TZ", zone.c_str(), 1);
  // localtime_r() need not look at TZ again by itself, so the C library is told of the change
  // here.
  tzset();
}

}  // namespace report
