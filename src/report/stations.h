// The station a load names and the time zone its runs' times are taken in.
// A station's name is UTF-8 (every output of the report is), 1 to 64
// characters, none of them a control character. The zone is the one of the
// station that wrote the directory: its local times on the date lines are
// turned into instants with it, and its name is stored with the station.
#pragma once

#include <string>
#include <string_view>

namespace report {

// Empty when the name can be a station's, else what is wrong with it.
std::string station_name_problem(std::string_view name);

// Empty when the zone can be used: a zone of the system's time zone data
// ("Europe/Berlin", "UTC") or a POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3").
std::string zone_problem(const std::string& zone);

// The zone this process takes local times in: TZ, else the system's
// (/etc/localtime, /etc/timezone), else "UTC".
std::string process_zone();

// Makes `zone` the process's zone (TZ) for every time the program makes.
void use_zone(const std::string& zone);

}  // namespace report
