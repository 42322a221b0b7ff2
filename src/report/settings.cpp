/*
 * Reads the loader's settings from a TOML file and checks them before anything is loaded.
 * read_loader_settings stops at the first fault, with false and a message that names the file and,
 * where there is one, the line. The helpers above it judge a time zone name and find out whether
 * the connection text holds a password.
 */
#include "report/settings.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <toml++/toml.h>

namespace report {

namespace {

std::string at(const std::string& path, const toml::source_region& where) {
  return path + ":" + std::to_string(where.begin.line);
}

// libpq parses the text, so both its forms, keywords and URI, are understood. Only options written
// in the text count; a passfile is a different keyword.
bool has_password(const std::string& conninfo) {
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parse_error);
  PQfreemem(parse_error);
  if (!options) return false;  // the loader's own message says it cannot be read
  bool found = false;
  // The list ends with an entry whose keyword is null, and val is null for an option that was not
  // given.
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string(o->keyword) == "password" && o->val && *o->val) found = true;
  PQconninfoFree(options);
  return found;
}

// A zone of the system's time zone database ("Europe/Berlin", "UTC"): a
// name that TZ would otherwise take silently as UTC is refused.
bool known_zone(const std::string& zone) {
  // An absolute path or one with .. would lead out of the zone directory, to which the name is
  // appended below.
  if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string::npos) return false;
  for (const char c : zone)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("/_+-").find(c) == std::string::npos) return false;
  const char* dir = std::getenv("TZDIR");
  std::ifstream in(std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + zone, std::ios::binary);
  char magic[4] = {};
  // A missing file, a directory or a file under 4 bytes fails the read and so counts as unknown.
  return in.read(magic, 4) && std::string(magic, 4) == "TZif";
}

}  // namespace

bool read_loader_settings(const std::string& path, LoaderSettings& settings, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": no settings file there";
    return false;
  }
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    // Only where and what: the text around the fault may hold the password.
    error = at(path, e.source()) + ": not TOML (" + std::string(e.description()) + ")";
    // A description that quotes something is dropped whole, which leaves the path and the line.
    const size_t quote = error.find_first_of("'\"`");
    if (quote != std::string::npos) error = at(path, e.source()) + ": not TOML";
    return false;
  }
  // A file that does not parse leaves the caller's settings untouched; a later refusal leaves them
  // partly filled, so they count only after true.
  settings = LoaderSettings{};
  bool have_connection = false, have_directories = false;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    const std::string where = at(path, node.source());
    auto text = [&](std::string& into) {
      if (!node.is_string()) {
        error = where + ": " + name + " takes a text in quotes";
        return false;
      }
      into = node.as_string()->get();
      return true;
    };
    if (name == "connection") {
      if (!text(settings.connection)) return false;
      have_connection = true;
    } else if (name == "directories") {
      // as_array gives null for any other type, so a single path without brackets is refused as
      // well.
      const toml::array* list = node.as_array();
      if (!list || list->empty()) {
        error = where + ": directories takes a list of one or more paths in quotes";
        return false;
      }
      for (const toml::node& d : *list) {
        if (!d.is_string() || d.as_string()->get().empty()) {
          error = at(path, d.source()) + ": directories takes a list of one or more paths in quotes";
          return false;
        }
        settings.directories.push_back(d.as_string()->get());
      }
      have_directories = true;
    } else if (name == "station") {
      if (!text(settings.station)) return false;
    } else if (name == "zone") {
      if (!text(settings.zone)) return false;
      // Checked only when the key is present; an empty zone in the file is refused.
      if (!known_zone(settings.zone)) {
        error = where + ": zone \"" + settings.zone + "\" is no time zone of the system (such as Europe/Berlin)";
        return false;
      }
    } else {
      error = where + ": unknown key \"" + name + "\" (connection, directories, station, zone)";
      return false;
    }
  }
  if (!have_connection || !have_directories) {
    error = path + ": " + (have_connection ? "directories" : "connection") + " is missing";
    return false;
  }
  // Needs the connection read above, so it comes last; the message names the path but not the
  // password.
  if ((st.st_mode & S_IROTH) && has_password(settings.connection)) {
    error = path + ": holds a password and every account may read it: chmod o-r " + path +
            " (or keep the password in a passfile)";
    return false;
  }
  return true;
}

}  // namespace report
