// A verdict on a real disk that fills up: the results directory on a 64 kB
// tmpfs, the board's result file 3787 bytes long and the rest of the disk
// taken by another file. The test's block grows past the file's first page,
// one row does not reach the disk, the operator is told, frees the disk and
// goes on. The block must then say that it is incomplete and record no
// verdict, whoever runs the station: root (as a station on the io method
// does) or an ordinary account.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "rig/scenario.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/records_fixture.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;
using testing_support::crlf_lines;
using testing_support::file_exists;

// A 64 kB tmpfs of its own, mounted for the test and gone after it.
class SmallDisk {
 public:
  SmallDisk() {
    char pattern[] = "/tmp/pptest-small-disk-XXXXXX";
    if (!mkdtemp(pattern)) return;
    path_ = pattern;
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k,mode=0777") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Fills the disk with a file of its own until nothing more goes in.
void fill_disk(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return;
  static const char block[4096] = {};
  while (write(fd, block, sizeof block) > 0) {
  }
  close(fd);
}

struct Case {
  const char* what;
  uint16_t test_key;
  const char* account;  // "root" or "nobody"
};

class SmallDiskStation : public testing_support::StationFixture {
 protected:
  // The station in a child process on the small disk: the start-up, type B,
  // the test on board 0042 socket 1, ESC. At the first message about the
  // file the operator removes the file that filled the disk, then presses
  // Enter. Returns the messages on row 24 at every key wait, one a line.
  std::string run_station(const SmallDisk& disk, const Case& c) {
    const auto session = [&]() -> std::string {
      if (chdir(disk.path().c_str()) != 0) return "cannot enter the disk";
      // The board's result file, 3787 bytes of earlier blocks.
      std::string earlier;
      while (earlier.size() + 50 <= 3787) earlier += std::string(48, 'x') + "\r\n";
      earlier += std::string(3787 - earlier.size() - 2, 'y') + "\r\n";
      testing_support::write_bytes("ZK4B0042.TST", earlier);
      fill_disk("FILLER");

      std::deque<uint16_t> keys = {key_f8,        bios_code_for_char('B'), c.test_key, key_backspace,
                                   key_backspace, key_backspace,           key_backspace};
      for (char d : std::string("0042")) keys.push_back(bios_code_for_char(d));
      keys.insert(keys.end(), {key_enter, bios_code_for_char('1'), key_enter});
      std::string messages;
      keyboard_set_feeder([&](bool blocking) {
        if (!blocking || keys_pending() > 0) return;
        const std::string message = trimmed(24);
        messages += message + "\n";
        const bool about_the_file = message.find("file") != std::string::npos ||
                                    message.find("FILE") != std::string::npos;
        if (about_the_file && file_exists("FILLER")) {
          unlink("FILLER");
          key_push(key_enter);
          return;
        }
        // Anything else the station waits for: the script, then Enter, and
        // ESC at the menu once the script is done.
        if (!keys.empty()) {
          key_push(keys.front());
          keys.pop_front();
        } else if (trimmed(25).find("Press any key") != std::string::npos) {
          key_push(key_enter);
        } else {
          key_push(key_esc);
        }
      });
      rig::Scenario scenario;
      scenario.switch_at_b = true;
      rig::Rig rig(scenario);
      port_set_backend(&rig);
      station_main(probe_printer_port());
      port_set_backend(nullptr);
      keyboard_set_feeder(nullptr);
      return messages;
    };
    const std::string messages = std::string(c.account) == "nobody" ? testing_support::run_unprivileged(session)
                                                                     : testing_support::run_in_child(session);
    EXPECT_EQ(messages.find("(the child did not end normally)"), std::string::npos) << messages;
    return messages;
  }
};

TEST_F(SmallDiskStation, ARowLostOnAFullDiskLeavesNoPassAndTheBlockSaysItIsIncomplete) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs of 64 kB takes root";
  const Case cases[] = {
      {"F4 as root", key_f4, "root"},
      {"F4 as an ordinary account", key_f4, "nobody"},
      {"F2 as root", key_f2, "root"},
      {"F2 as an ordinary account", key_f2, "nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk;
    ASSERT_TRUE(disk.mounted()) << "mount -t tmpfs -o size=64k";
    const std::string messages = run_station(disk, c);
    const bool capacitance = c.test_key == key_f2;
    // The operator was told at the row that did not reach the disk.
    EXPECT_NE(messages.find(capacitance ? "FILE ERROR : Could not write to \"ZK4B0042.TST\" !"
                                        : ">> Can't open output file !"),
              std::string::npos)
        << messages;

    const auto lines = crlf_lines(disk.path() + "/ZK4B0042.TST");
    std::vector<int> rows;
    // A row of this block: blanks, its line number, the line's name.
    for (const std::string& line : lines) {
      const size_t digit = line.find_first_not_of(' ');
      if (line.size() > 30 && digit >= 1 && digit <= 3 && std::isdigit(static_cast<unsigned char>(line[digit])))
        rows.push_back(std::atoi(line.c_str() + digit));
    }
    // Rows 1 to 3 fill the file's first page; row 4 found the disk full; the
    // rows after it reached the disk once it had room again.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + 4), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(lines.back(), " >> Result file error : block incomplete !");
    // No verdict: the flag file was never made.
    EXPECT_FALSE(file_exists(disk.path() + "/ZK4B0042.FLG"));
  }
}

}  // namespace
