// Headless Chromium for the pages' tests: a screenshot of a page, and what
// a script of the test found in it after layout (the page itself runs no
// script: a copy of it without its Content-Security-Policy runs the test's,
// whose object `found` is brought back as JSON).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "run_report.h"
#include "support/report_fixtures.h"

namespace chromium {

// Debian's chromium, or one on the PATH ($CHROMIUM names another); "" for none.
inline std::string find() {
  if (const char* named = std::getenv("CHROMIUM"); named && access(named, X_OK) == 0) return named;
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(name, X_OK) == 0) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dirs.substr(at, end - at) + "/" + name;
      if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    at = end + 1;
  }
  return "";
}

inline uint32_t big_endian(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at]) << 24 | static_cast<unsigned char>(s[at + 1]) << 16 |
                               static_cast<unsigned char>(s[at + 2]) << 8 | static_cast<unsigned char>(s[at + 3]));
}

// Runs Chromium on the file with `what` (--screenshot=PNG, --dump-dom) at
// the window's size, its profile and log in `scratch`. False with the log.
inline bool run(const std::string& binary, const std::filesystem::path& html, const std::filesystem::path& scratch,
                const std::string& what, int width, int height, const std::filesystem::path& out, std::string& log) {
  static int runs = 0;
  const std::filesystem::path profile = scratch / ("chromium-profile-" + std::to_string(++runs));
  const std::filesystem::path log_file = scratch / ("chromium-" + std::to_string(runs) + ".log");
  std::filesystem::create_directories(profile);
  std::string command = binary +
                        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --user-data-dir=" + profile.string() +
                        " --window-size=" + std::to_string(width) + "," + std::to_string(height) + " " + what;
  if (geteuid() == 0) command += " --no-sandbox";
  command += " file://" + html.string() + " >" + out.string() + " 2>" + log_file.string();
  const bool ok = std::system(command.c_str()) == 0;
  log = slurp(log_file.string());
  return ok;
}

// A screenshot of the page (written to a file in `scratch` first) as a PNG
// at `png`. False with Chromium's log.
inline bool screenshot(const std::string& binary, const std::string& page, const std::filesystem::path& scratch,
                       int width, int height, const std::filesystem::path& png, std::string& log) {
  const std::filesystem::path html = png.string() + ".html";
  report_fixtures::write_file(html.string(), page);
  return run(binary, html, scratch, "--screenshot=" + png.string(), width, height, png.string() + ".out", log);
}

// The page with `script` run in it after layout: what the script leaves in
// its object `found`, as JSON. False with the reason.
inline bool layout(const std::string& binary, std::string page, const char* script,
                   const std::filesystem::path& scratch, int width, int height, nlohmann::json& found,
                   std::string& why) {
  const size_t csp = page.find("<meta http-equiv=\"Content-Security-Policy\"");
  if (csp == std::string::npos) {
    why = "the page has no Content-Security-Policy";
    return false;
  }
  page.erase(csp, page.find('>', csp) + 1 - csp);
  page.insert(page.rfind("</body>"), std::string("<script>\n") + script +
                                         "\nconst pre = document.createElement('pre');\npre.id = 'layout-check';\n"
                                         "pre.textContent = JSON.stringify(found);\ndocument.body.appendChild(pre);\n"
                                         "</script>\n");
  static int pages = 0;
  const std::filesystem::path html = scratch / ("checked-" + std::to_string(++pages) + ".html");
  const std::filesystem::path dom = scratch / ("dom-" + std::to_string(pages) + ".html");
  report_fixtures::write_file(html.string(), page);
  if (!run(binary, html, scratch, "--dump-dom", width, height, dom, why)) return false;
  const std::string out = slurp(dom.string());
  const size_t at = out.find("<pre id=\"layout-check\">");
  if (at == std::string::npos) {
    why = "no findings in the page: " + out.substr(0, 400);
    return false;
  }
  std::string text = out.substr(at + 23, out.find("</pre>", at) - at - 23);
  const std::pair<const char*, const char*> entities[] = {{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, c] : entities)
    for (size_t q = text.find(entity); q != std::string::npos; q = text.find(entity, q + 1))
      text.replace(q, std::string(entity).size(), c);
  found = nlohmann::json::parse(text, nullptr, false);
  if (found.is_discarded()) {
    why = "findings that are no JSON: " + text.substr(0, 400);
    return false;
  }
  return true;
}

}  // namespace chromium
