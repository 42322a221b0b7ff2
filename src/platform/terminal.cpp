// The real console: the screen model drawn on the terminal through ncursesw,
// and terminal input turned into BIOS key codes.
//
// The terminal is a window onto the PC's 80x25 text screen. Each cell of the
// screen model is drawn as the Unicode glyph of its code page 437 byte in
// the cell's CGA colours, so no byte the station shows ever reaches the
// terminal as a control sequence. The screen is redrawn only when the model
// has changed, which keeps the key polls of an idle station nearly free, and
// the keyboard pump sleeps in poll() while the operator thinks.
#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/reopen.h"
#include "platform/cp437.h"
#include "platform/guardian.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/shutdown.h"
#include "platform/terminal_style.h"

// Last: the terminfo interface names every capability as a macro (lines,
// key_backspace, ...), which must not reach the headers above.
#include <term.h>

namespace platform {
namespace {

// ESC waits this long for the rest of a key's sequence; a lone ESC counts as
// the ESC key after it. Short, so that ESC at the menu acts at once.
constexpr int escape_delay_ms = 25;

// Key codes for the extra sequences the terminal learns (well above the
// codes ncurses gives its own keys).
constexpr int extra_key_base = 0x1000;

// The longest a wait's refresh goes without looking at the terminal's input.
constexpr uint64_t input_look_interval_us = 1000;

// How often the status line below the station screen is looked at when
// nothing else changes.
constexpr uint64_t status_period_us = 250000;

// The status line when it must not be missed: bright white on red.
constexpr uint8_t color_alert = 0x4F;

// The terminal's title once the station has ended.
constexpr const char* closing_title = "pptest ended";

// ---------------------------------------------------------------------------
// Emergency restore: what a signal handler needs to give the terminal back
// without the terminal library. Filled in when the terminal is taken over;
// plain data, so the handler neither allocates nor locks.
struct Rescue {
  char bytes[512];
  size_t length;
  struct termios mode;  // the terminal as the shell left it
  volatile sig_atomic_t armed;
  // The terminal opened afresh without waiting (a description of its own,
  // so that the shell's stays as it is): a terminal that takes nothing more
  // must not hold a handler. -1: the bytes are not sent.
  int fd = -1;
};
Rescue rescue;

bool valid_cap(const char* cap) { return cap != nullptr && cap != reinterpret_cast<const char*>(-1); }

// Write all of it straight to the terminal (safe in a signal handler).
void write_all(const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void write_all(const std::string& bytes) { write_all(bytes.data(), bytes.size()); }

// A terminfo string as bytes for the terminal, without its padding
// ("$<5>"), which only matters to terminals slower than any in use.
std::string without_padding(const char* cap) {
  std::string out;
  if (!valid_cap(cap)) return out;
  for (const char* p = cap; *p;) {
    if (p[0] == '$' && p[1] == '<') {
      if (const char* close = std::strchr(p, '>')) {
        p = close + 1;
        continue;
      }
    }
    out.push_back(*p++);
  }
  return out;
}

void rescue_add(const char* cap) {
  const std::string bytes = without_padding(cap);
  if (rescue.length + bytes.size() > sizeof rescue.bytes) return;
  std::memcpy(rescue.bytes + rescue.length, bytes.data(), bytes.size());
  rescue.length += bytes.size();
}

void rescue_run() {
  if (!rescue.armed) return;
  rescue.armed = 0;
  if (rescue.fd >= 0) {
    // One try: what the terminal does not take now is not waited for.
    ssize_t n;
    do {
      n = write(rescue.fd, rescue.bytes, rescue.length);
    } while (n < 0 && errno == EINTR);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &rescue.mode);
}

// ---------------------------------------------------------------------------
// A resize of the terminal: SIGWINCH sets a flag and wakes the station's
// waits (through the stop signals' pipe, so that it costs no descriptors of
// its own), so that the station notices it at its next look at the screen,
// whatever it is doing, and a wait for a key wakes for it. The station's own
// handler stands in for the terminal library's, which would report the
// resize only through the next read of input.
volatile sig_atomic_t resize_pending = 0;

void on_resize(int) {
  const int saved = errno;
  resize_pending = 1;
  shutdown_wake();
  errno = saved;
}

// Before the terminal library starts, so that it leaves SIGWINCH to us.
void install_resize_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

void remove_resize_handler() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
}

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// ---------------------------------------------------------------------------
class Terminal final : public ConsoleView, public KeyInput {
 public:
  bool open(std::string& error);
  void close();
  void present() override;
  bool pump(int64_t max_block_us) override;
  bool output_ready();
  bool take_input(int64_t max_block_us);
  void refresh() override;
  void ring() override {
    if (open_ && output_ready()) beep();
  }

  TerminalCompanion* companion = nullptr;
  void status_changed() { status_due_ = true; }

 private:
  bool too_small() const { return LINES < screen_rows || COLS < screen_cols; }
  bool notice_resize();
  void set_up_colors();
  void learn_extra_keys();
  void prepare_rescue();
  void put_glyph(int y, int x, char32_t glyph, uint8_t attr);
  bool draw_screen();
  void draw_notice();
  bool draw_status(const TerminalStatus& now, bool force);
  void show_title(const std::string& title);
  bool show_cursor();
  bool drain();
  TermInput input_for_key(wint_t code) const;
  void terminal_lost();

  SCREEN* screen_ = nullptr;
  uint64_t output_held_ns_ = 0;  // since when the terminal takes no output (0: it does)
  bool open_ = false;
  bool lost_ = false;
  struct termios shell_mode_ {};
  ColorDepth depth_ = ColorDepth::none;
  std::string cursor_style_cap_;  // Ss, with %d for the style
  std::string cursor_reset_;      // Se, ready to write
  bool can_style_cursor_ = false;

  // What the terminal shows now, to draw only the cells that changed.
  std::array<Cell, screen_rows * screen_cols> drawn_{};
  bool drawn_valid_ = false;
  uint64_t drawn_version_ = 0;
  bool redraw_ = true;  // everything, after a resize or at the start
  bool showing_notice_ = false;
  ConsoleActivity notice_activity_;  // what the notice says of the station
  std::string status_text_;
  bool status_alert_ = false;
  // The terminal's title: the sequences that set it (empty: the terminal
  // has none), and the text it shows now.
  std::string title_start_;
  std::string title_end_;
  std::string title_shown_;
  bool title_set_ = false;
  uint64_t status_checked_us_ = 0;
  bool status_due_ = true;
  int cursor_visibility_ = -1;
  int cursor_style_ = -1;
  int cursor_at_ = -1;  // row * columns + column of the cursor shown

  std::vector<TermInput> batch_;
  std::vector<KeyEvent> events_;
  int empty_reads_ = 0;
  uint64_t input_looked_us_ = 0;  // when the input was last looked at
};

Terminal& term() {
  static Terminal t;
  return t;
}

bool Terminal::open(std::string& error) {
  if (open_) return true;
  if (!isatty(STDIN_FILENO)) {
    error = "standard input is not a terminal: the station needs a text terminal of 80x25 or larger";
    return false;
  }
  if (!isatty(STDOUT_FILENO)) {
    error = "standard output is not a terminal: the station needs a text terminal of 80x25 or larger";
    return false;
  }
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    error = "TERM is not set: the terminal type is needed to draw the station screen";
    return false;
  }
  if (tcgetattr(STDIN_FILENO, &shell_mode_) != 0) {
    error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    return false;
  }
  // Only the character type follows the environment: numbers in result
  // files and on the screen keep their decimal point whatever the locale.
  // The glyphs need UTF-8; a terminal started without a UTF-8 locale still
  // gets them.
  std::setlocale(LC_CTYPE, "");
  if (!locale_is_utf8()) std::setlocale(LC_CTYPE, "C.UTF-8");

  // Look the terminal type up first: a failed newterm leaves memory behind.
  int lookup = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &lookup) != OK) {
    error = std::string("cannot use the terminal type TERM=") + type +
            (lookup == -1 ? " (no terminal database found)" : " (unknown terminal type)");
    return false;
  }
  del_curterm(cur_term);
  install_resize_handler();
  resize_pending = 0;
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    remove_resize_handler();
    error = std::string("cannot use the terminal type TERM=") + type;
    return false;
  }
  set_term(screen_);
  // The naps of the station's poll loops are short (a card's count must be
  // seen within a millisecond of its end): let the kernel's timers run close to
  // them rather than add their usual 50 us of slack.
  prctl(PR_SET_TIMERSLACK, 10000UL, 0UL, 0UL, 0UL);
  cbreak();  // Ctrl+C still ends the station through its signal handler
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);  // the pump does its own waiting, in poll()
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  set_escdelay(escape_delay_ms);
  // Ctrl+S and Ctrl+Z are plain keys, as on the PC: flow control would
  // freeze the station's output (and the station with it, the high voltage
  // perhaps on), and a suspended station leaves its cards as they are.
  struct termios mode {};
  if (tcgetattr(STDIN_FILENO, &mode) == 0) {
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    def_prog_mode();
  }
  set_up_colors();
  learn_extra_keys();

  const char* tsl = tigetstr("tsl");
  const char* fsl = tigetstr("fsl");
  title_start_.clear();
  title_end_.clear();
  if (tigetflag("hs") > 0 && valid_cap(tsl) && valid_cap(fsl)) {
    title_start_ = without_padding(tsl);
    title_end_ = without_padding(fsl);
  }
  title_shown_.clear();
  title_set_ = false;

  const char* ss = tigetstr("Ss");
  const char* se = tigetstr("Se");
  can_style_cursor_ = valid_cap(ss) && valid_cap(se);
  if (can_style_cursor_) {
    cursor_style_cap_ = ss;
    cursor_reset_ = without_padding(se);
  }
  prepare_rescue();

  open_ = true;
  lost_ = false;
  redraw_ = true;
  drawn_valid_ = false;
  status_due_ = true;
  cursor_visibility_ = -1;
  cursor_style_ = -1;
  cursor_at_ = -1;
  empty_reads_ = 0;

  console_set_view(this);
  keyboard_set_input(this);
  static bool registered = false;
  if (!registered) {
    registered = true;
    shutdown_add([] { term().close(); }, rescue_run);
  }
  present();
  return true;
}

void Terminal::close() {
  if (!open_) return;
  open_ = false;
  console_set_view(nullptr);
  keyboard_set_input(nullptr);
  remove_resize_handler();
  endwin();
  if (can_style_cursor_) write_all(cursor_reset_);
  if (title_set_) write_all(title_start_ + closing_title + title_end_);
  delscreen(screen_);
  screen_ = nullptr;
  tcsetattr(STDIN_FILENO, TCSANOW, &shell_mode_);
  rescue.armed = 0;
}

void Terminal::set_up_colors() {
  depth_ = ColorDepth::none;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS >= color_pair_count(ColorDepth::sixteen))
    depth_ = ColorDepth::sixteen;
  else if (COLORS >= 8 && COLOR_PAIRS >= color_pair_count(ColorDepth::eight))
    depth_ = ColorDepth::eight;
  else
    return;
  // Pair 0 is the PC's light grey on black.
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  const int foregrounds = depth_ == ColorDepth::sixteen ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < foregrounds; ++fg) {
      const TermColors c = term_colors_for_attr(static_cast<uint8_t>(bg << 4 | fg), depth_);
      if (c.pair != 0)
        init_pair(static_cast<short>(c.pair), static_cast<short>(c.foreground),
                  static_cast<short>(c.background));
    }
}

void Terminal::learn_extra_keys() {
  const auto extra = extra_key_sequences();
  for (size_t i = 0; i < extra.size(); ++i)
    if (key_defined(extra[i].bytes) == 0) define_key(extra[i].bytes, extra_key_base + static_cast<int>(i));
}

void Terminal::prepare_rescue() {
  rescue.armed = 0;
  rescue.length = 0;
  rescue_add(tigetstr("sgr0"));   // plain attributes
  rescue_add(tigetstr("cnorm"));  // the cursor visible
  if (can_style_cursor_) rescue_add(cursor_reset_.c_str());
  rescue_add(tigetstr("rmkx"));   // the keypad back in normal mode
  rescue_add(tigetstr("rmcup"));  // back to the shell's screen
  rescue.mode = shell_mode_;
  if (rescue.fd < 0) rescue.fd = reopen_descriptor(STDOUT_FILENO, O_WRONLY | O_NONBLOCK);
  rescue.armed = 1;
}

// ---------------------------------------------------------------------------
// Drawing.

void Terminal::put_glyph(int y, int x, char32_t glyph, uint8_t attr) {
  const TermColors c = term_colors_for_attr(attr, depth_);
  attr_t attrs = A_NORMAL;
  if (c.bold) attrs |= A_BOLD;
  if (c.reverse) attrs |= A_REVERSE;
  const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attrs, static_cast<short>(c.pair), nullptr);
  mvwadd_wch(stdscr, y, x, &cell);
}

// Draw the cells that differ from what the terminal shows; tells whether
// there were any.
bool Terminal::draw_screen() {
  bool changed = false;
  for (int r = 1; r <= screen_rows; ++r)
    for (int col = 1; col <= screen_cols; ++col) {
      const Cell& cell = screen_cell(r, col);
      Cell& shown = drawn_[(r - 1) * screen_cols + (col - 1)];
      if (drawn_valid_ && shown.glyph == cell.glyph && shown.attr == cell.attr) continue;
      put_glyph(r - 1, col - 1, cp437_to_unicode(cell.glyph), cell.attr);
      shown = cell;
      changed = true;
    }
  drawn_valid_ = true;
  return changed;
}

// The notice of a terminal too small for the screen. What the station is
// doing comes first, so that the smallest terminal still shows it: the high
// voltage on (bright white on red), a test that runs on underneath.
void Terminal::draw_notice() {
  werase(stdscr);
  notice_activity_ = console_activity();
  struct Line {
    std::string text;
    uint8_t attr;
  };
  std::vector<Line> notice;
  if (notice_activity_.high_voltage) notice.push_back({"HIGH VOLTAGE ON", color_alert});
  if (!notice_activity_.test.empty())
    notice.push_back({"A test is running: " + notice_activity_.test, static_cast<uint8_t>(color_light_grey)});
  for (const char* line : {"pptest needs a terminal", "of 80x25 or larger;"})
    notice.push_back({line, static_cast<uint8_t>(color_light_grey)});
  notice.push_back({"this one is " + std::to_string(COLS) + "x" + std::to_string(LINES) + ".",
                    static_cast<uint8_t>(color_light_grey)});
  int y = 0;
  for (const Line& line : notice) {
    if (y >= LINES) break;
    for (int x = 0; x < static_cast<int>(line.text.size()) && x < COLS; ++x)
      put_glyph(y, x, static_cast<unsigned char>(line.text[static_cast<size_t>(x)]), line.attr);
    ++y;
  }
}

bool Terminal::draw_status(const TerminalStatus& now, bool force) {
  if (LINES <= screen_rows) return false;
  if (!force && now.line == status_text_ && now.alert == status_alert_) return false;
  status_text_ = now.line;
  status_alert_ = now.alert;
  // Drawn glyph by glyph like the station screen: whatever the text holds,
  // it cannot reach the terminal as a control sequence.
  const uint8_t attr = now.alert ? color_alert : static_cast<uint8_t>(color_light_grey);
  for (int x = 0; x < COLS; ++x) {
    const auto byte = x < static_cast<int>(status_text_.size())
                          ? static_cast<uint8_t>(status_text_[static_cast<size_t>(x)])
                          : uint8_t{' '};
    put_glyph(screen_rows, x, cp437_to_unicode(byte), attr);
  }
  return true;
}

// The title goes straight to the terminal, in printable ASCII only, so that
// no text can reach the terminal as a control sequence.
void Terminal::show_title(const std::string& title) {
  if (title_start_.empty() || title == title_shown_) return;
  title_shown_ = title;
  std::string text;
  for (const char c : title) text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  if (!title_set_) {
    title_set_ = true;
    rescue_add((title_start_ + closing_title + title_end_).c_str());
  }
  write_all(title_start_ + text + title_end_);
}

// Put the cursor where the model has it; tells whether it moved or changed.
bool Terminal::show_cursor() {
  bool changed = false;
  const CursorLook look = showing_notice_ ? CursorLook{false, 0} : cursor_look(con_get_cursor_shape());
  const int visibility = look.visible ? 1 : 0;
  if (visibility != cursor_visibility_) {
    curs_set(visibility);
    cursor_visibility_ = visibility;
    changed = true;
  }
  if (!showing_notice_) {
    const int r = cursor_row() < 1 ? 1 : (cursor_row() > screen_rows ? screen_rows : cursor_row());
    const int col = cursor_column() < 1 ? 1 : (cursor_column() > screen_cols ? screen_cols : cursor_column());
    wmove(stdscr, r - 1, col - 1);
    changed = changed || cursor_at_ != r * screen_cols + col;
    cursor_at_ = r * screen_cols + col;
  }
  return changed;
}

// A resize since the last look: the terminal library takes the new size,
// and the whole screen is drawn afresh (or the notice, in a terminal too
// small). Tells whether there was one.
bool Terminal::notice_resize() {
  if (!resize_pending) return false;
  resize_pending = 0;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resize_term(size.ws_row, size.ws_col);
  // What the terminal shows after a resize is its own business (cut,
  // reflowed, blank): the next update clears it and draws every cell.
  clearok(curscr, TRUE);
  redraw_ = true;
  status_due_ = true;
  return true;
}

// A terminal that takes no more output (a connection that stalls, a window
// that reads no more) must never hold the station: what is to be drawn
// waits in the screen model while the terminal cannot take it, and the
// guardian hears how long the screen has waited, so that the high voltage
// does not stay on under a screen that shows nothing.
bool Terminal::output_ready() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  const bool ready = ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
  if (ready != (output_held_ns_ == 0)) {
    output_held_ns_ = ready ? 0 : guardian_clock_ns();
    guardian_writer_pending(writer_screen, output_held_ns_);
  }
  return ready;
}

void Terminal::present() {
  if (!open_) return;
  notice_resize();
  const uint64_t version = screen_version();
  if (!status_due_ && companion) {
    const uint64_t now = wall_us();
    if (now - status_checked_us_ >= status_period_us) status_due_ = true;
  }
  if (!redraw_ && !status_due_ && version == drawn_version_) return;
  if (!output_ready()) return;

  const bool full = redraw_;
  redraw_ = false;
  drawn_version_ = version;
  if (full) {
    werase(stdscr);
    drawn_valid_ = false;
  }
  bool changed = full;
  if (too_small()) {
    showing_notice_ = true;
    // Drawn again when what it says of the station changes.
    const ConsoleActivity& now = console_activity();
    if (!full && (now.test != notice_activity_.test || now.high_voltage != notice_activity_.high_voltage)) {
      changed = true;
      draw_notice();
    } else if (full) {
      draw_notice();
    }
  } else {
    showing_notice_ = false;
    changed = draw_screen() || changed;
  }
  std::string title;
  const bool status_now = companion && (status_due_ || full);
  if (status_now) {
    const TerminalStatus now = companion->status();
    if (!showing_notice_) changed = draw_status(now, full) || changed;
    title = now.title;
    status_due_ = false;
    status_checked_us_ = wall_us();
  }
  changed = show_cursor() || changed;
  // Text written again as it was changes the model but not the screen:
  // nothing goes to the terminal then.
  if (changed) {
    wnoutrefresh(stdscr);
    doupdate();
  }
  if (status_now) show_title(title);
  // The cursor style goes straight to the terminal, after the update has
  // been written out.
  if (can_style_cursor_ && !showing_notice_) {
    const int style = cursor_look(con_get_cursor_shape()).style;
    if (style != cursor_style_) {
      write_all(without_padding(tiparm(cursor_style_cap_.c_str(), style)));
      cursor_style_ = style;
    }
  }
}

// ---------------------------------------------------------------------------
// Input.

TermInput Terminal::input_for_key(wint_t code) const {
  const auto extra = extra_key_sequences();
  const auto code_int = static_cast<int>(code);
  if (code_int >= extra_key_base && code_int < extra_key_base + static_cast<int>(extra.size()))
    return extra[static_cast<size_t>(code_int - extra_key_base)].input;
  const char* name = keyname(code_int);
  return TermInput::k(name != nullptr ? term_key_from_name(name) : TermKey::none);
}

// Read everything the terminal has for us now and hand the key presses on.
// Returns whether anything was read.
bool Terminal::drain() {
  batch_.clear();
  bool any = false;
  for (;;) {
    wint_t code = 0;
    const int kind = wget_wch(stdscr, &code);
    if (kind == ERR) break;
    any = true;
    if (kind == KEY_CODE_YES) {
      if (code == KEY_RESIZE) {
        redraw_ = true;
        status_due_ = true;
        continue;
      }
      batch_.push_back(input_for_key(code));
    } else {
      batch_.push_back(TermInput::ch(static_cast<char32_t>(code)));
    }
  }
  events_.clear();
  decode_terminal_input(batch_, events_);
  for (const KeyEvent& e : events_) {
    if (e.kind == KeyEvent::bios) {
      key_push(e.code);
    } else if (companion) {
      companion->special_key(e.code);
      status_due_ = true;
    }
  }
  if (redraw_ || status_due_) present();
  return any;
}

// The terminal has hung up (its window closed, the connection dropped): the
// station stops as on SIGHUP, and no longer reads a terminal that is gone.
void Terminal::terminal_lost() {
  lost_ = true;
  std::raise(SIGHUP);
}

// Every look at the input is stamped, so that a refresh right after one
// (a card poll's nap waits on the input) need not look again.
bool Terminal::pump(int64_t max_block_us) {
  const bool came = take_input(max_block_us);
  input_looked_us_ = wall_us();
  return came;
}

// Whether anything came (input, a resize, a signal, a stop request, the
// guardian's end), or the time ran out.
bool Terminal::take_input(int64_t max_block_us) {
  if (!open_) return false;
  // A stop signal wakes the wait through its pipe; shutdown_poll acts on it.
  const int wake = shutdown_wake_fd();
  if (lost_) {
    // Nothing to read any more; do not spin while the station winds down.
    if (max_block_us != 0) {
      struct pollfd stop {wake, POLLIN, 0};
      return ::poll(&stop, wake >= 0 ? 1 : 0, max_block_us < 0 ? 100 : static_cast<int>(max_block_us / 1000 + 1)) != 0;
    }
    return false;
  }
  // Every read empties the terminal library's own buffer, so waiting on the
  // terminal itself misses nothing: an idle wait is this one system call,
  // which returns at once for a key, a resize, a signal or a stop request.
  // The end of the high-voltage guardian wakes it too, so that the station
  // says at once that it has gone.
  const int guardian = guardian_end_fd();
  struct pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}, {guardian, POLLIN, 0}};
  timespec limit{max_block_us / 1000000, static_cast<long>(max_block_us % 1000000) * 1000};
  // (A descriptor of -1 is passed over.)
  const int ready = ::ppoll(fds, 3, max_block_us < 0 ? nullptr : &limit, nullptr);
  // A resize is drawn at once, even while the station waits for a key.
  if (resize_pending) present();
  if (ready == 0) return false;
  if (ready > 0 && guardian >= 0 && fds[2].revents != 0) guardian_end_seen();
  if (ready > 0 && wake >= 0 && (fds[1].revents & POLLIN)) {
    char drop[16];
    while (read(wake, drop, sizeof drop) > 0) {
    }
  }
  // Input, or a signal.
  const bool read_something = drain();
  if (ready < 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return true;
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    terminal_lost();
    return true;
  }
  // Readable again and again with nothing to read: the end of the input.
  empty_reads_ = read_something ? 0 : empty_reads_ + 1;
  if (empty_reads_ >= 50) terminal_lost();
  return true;
}

// A wait's look at the terminal: a resize (which the terminal reports
// through its input) redraws the screen, keys typed meanwhile go to the
// queue, and the model's changes are drawn. The input is looked at once a
// millisecond at most, so that a card poll does not pay a system call for
// it every time.
void Terminal::refresh() {
  if (!open_) return;
  if (wall_us() - input_looked_us_ >= input_look_interval_us) pump(0);
  present();
}

}  // namespace

bool terminal_open(std::string& error) { return term().open(error); }

void terminal_close() { term().close(); }

void terminal_set_companion(TerminalCompanion* companion) {
  term().companion = companion;
  term().status_changed();
}

void terminal_status_changed() { term().status_changed(); }

}  // namespace platform
