// The loader's settings file (/etc/pptest/report.conf for the service that
// loads the stations' results every minute): which database, which results
// directories, the station's name and time zone. TOML:
//
//   connection  = "host=/run/postgresql dbname=pptest"   # libpq string or URI
//   directories = ["/srv/pptest/results"]
//   station     = "line-3"          # optional: the host name by default
//   zone        = "Europe/Berlin"   # optional: the machine's zone by default
//
// Every key is checked: an unknown key, a value of the wrong kind or a
// missing one is an error with the file, the line and the key. The
// connection may carry a password: no message ever shows it, and a file
// that others may read is refused while it holds one.
#pragma once

#include <string>
#include <vector>

namespace report {

struct LoaderSettings {
  std::string connection;
  std::vector<std::string> directories;
  std::string station;  // empty: the host name
  std::string zone;     // empty: the machine's own (TZ)
};

// False with the reason ("FILE:LINE: ...") when the file cannot be used.
bool read_loader_settings(const std::string& path, LoaderSettings& settings, std::string& error);

}  // namespace report
