#define NCURSES_WIDECHAR 1
#include "platform/host/console/console.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <string>

#include "common/text/cp437.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

// PC colour numbers (blue is 1, red is 4) as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Curses key codes as PC scan codes of extended keys.
uint8_t ScanCode(int key) {
  if (key >= KEY_F(1) && key <= KEY_F(10)) return static_cast<uint8_t>(0x3B + key - KEY_F(1));
  switch (key) {
    case KEY_F(11):
      return 0x85;
    case KEY_F(12):
      return 0x86;
    case KEY_UP:
      return 0x48;
    case KEY_DOWN:
      return 0x50;
    case KEY_LEFT:
      return 0x4B;
    case KEY_RIGHT:
      return 0x4D;
    case KEY_HOME:
      return 0x47;
    case KEY_END:
      return 0x4F;
    case KEY_PPAGE:
      return 0x49;
    case KEY_NPAGE:
      return 0x51;
    case KEY_IC:
      return 0x52;
    case KEY_DC:
      return 0x53;
    default:
      return 0;
  }
}

termios originalModes;

constexpr int kPipeSize = 1 << 20;  // room for any frame, so ncurses never waits
constexpr int kLastWriteMs = 500;   // for the terminal to take the last frame

}  // namespace

Console::Console() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &originalModes) != 0) return;
  // A description of its own: O_NONBLOCK on it leaves standard output, and
  // whatever else shares that description with the board, as they were.
  const char* name = ttyname(STDOUT_FILENO);
  terminal_ = name ? open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (terminal_ < 0) return;
  if (pipe2(drawn_, O_CLOEXEC) != 0) return;
  fcntl(drawn_[0], F_SETFL, O_NONBLOCK);
  fcntl(drawn_[1], F_SETPIPE_SZ, kPipeSize);
  drawing_ = fdopen(drawn_[1], "w");
  if (!drawing_) return;
  std::setlocale(LC_CTYPE, "");
  // The window size comes from the terminal, not from ncurses's pipe.
  WatchWindowSize();
  screen_ = newterm(nullptr, drawing_, stdin);
  if (!screen_) return;
  RememberDescriptor(STDIN_FILENO, -1, &originalModes);
  SetConsoleDescriptor(terminal_);
  ok_ = true;
  // The modes ncurses would have set on a terminal of its own: keys one at a
  // time, unechoed, no signal keys, no flow control.
  termios modes = originalModes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL);
  modes.c_oflag &= ~static_cast<tcflag_t>(TABDLY);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);  // Escape is a key of its own here
  if (has_colors()) {
    start_color();
    sixteenColours_ = COLORS >= 16 && COLOR_PAIRS >= 129;
    const int foregrounds = sixteenColours_ ? 16 : 8;
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < foregrounds; ++foreground) {
        const short colour = static_cast<short>(kCursesColour[foreground & 7] + (foreground & 8));
        init_pair(static_cast<short>(1 + background * foregrounds + foreground), colour,
                  kCursesColour[background]);
      }
    }
  }
  FollowWindowSize();
  CollectDrawn();
  Flush();
}

Console::~Console() {
  if (screen_) {
    endwin();
    CollectDrawn();
    // The terminal is given back within reason; one that takes nothing
    // cannot hold the door's end.
    for (int waited = 0; ok_ && !pending_.empty() && waited < kLastWriteMs; waited += 10) {
      Flush();
      pollfd writable{terminal_, POLLOUT, 0};
      if (!pending_.empty()) poll(&writable, 1, 10);
    }
    delscreen(screen_);
  }
  if (ok_) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &originalModes);
    ForgetDescriptor(STDIN_FILENO);
    SetConsoleDescriptor(-1);
  }
  if (drawing_) {
    fclose(drawing_);
  } else if (drawn_[1] >= 0) {
    close(drawn_[1]);
  }
  if (drawn_[0] >= 0) close(drawn_[0]);
  if (terminal_ >= 0) close(terminal_);
}

void Console::CollectDrawn() {
  char buffer[16384];
  for (ssize_t n; (n = read(drawn_[0], buffer, sizeof buffer)) > 0;) {
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void Console::Flush() {
  if (!ok_) return;
  CollectDrawn();  // a bell, say, goes out between frames
  if (lost_) pending_.clear();
  while (!pending_.empty()) {
    const ssize_t n = write(terminal_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno != EAGAIN) {
      // The terminal is gone (a hung-up session): nothing more is drawn.
      lost_ = true;
      pending_.clear();
      return;
    } else {
      return;  // the terminal takes no more now: later
    }
  }
  if (drawOwed_) Refresh();
}

void Console::Refresh() {
  drawOwed_ = false;
  refresh();
  Flush();  // collects what ncurses drew, too
}

void Console::FollowWindowSize() {
  winsize size{};
  if (ioctl(terminal_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row != LINES || size.ws_col != COLS) {
    resizeterm(size.ws_row, size.ws_col);
    fullRedraw_ = true;
  }
}

short Console::PairFor(uint8_t attribute) const {
  if (!has_colors()) return 0;
  const int foregrounds = sixteenColours_ ? 16 : 8;
  const int foreground = sixteenColours_ ? (attribute & 0x0F) : (attribute & 0x07);
  const int background = (attribute >> 4) & 0x07;
  return static_cast<short>(1 + background * foregrounds + foreground);
}

void Console::DrawCell(int row, int column, uint8_t character, uint8_t attribute) {
  wchar_t text[2] = {static_cast<wchar_t>(text::Cp437ToUnicode(character)), 0};
  attr_t attributes = A_NORMAL;
  if ((attribute & 0x08) && !sixteenColours_) attributes |= A_BOLD;
  if (attribute & 0x80) attributes |= A_BLINK;
  if (!has_colors() && (attribute & 0x70)) attributes |= A_REVERSE;
  cchar_t cell;
  setcchar(&cell, text, attributes, PairFor(attribute), nullptr);
  mvadd_wch(row, column, &cell);
}

void Console::Draw(const ScreenView& screen) {
  if (!ok_ || lost_) return;
  if (TakeWindowChange()) FollowWindowSize();
  Flush();
  const int rows = std::min(25, LINES);
  const int columns = std::min(80, COLS);
  const bool small = LINES < 25 || COLS < 80;
  if (fullRedraw_) erase();
  const int drawnRows = small ? std::max(0, rows - 1) : rows;
  for (int row = 0; row < drawnRows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const uint8_t character = screen.ScreenCharacter(row + 1, column + 1);
      const uint8_t attribute = screen.ScreenAttribute(row + 1, column + 1);
      uint8_t* shown = &shown_[static_cast<size_t>(row * 80 + column) * 2];
      if (!fullRedraw_ && shown[0] == character && shown[1] == attribute) continue;
      shown[0] = character;
      shown[1] = attribute;
      DrawCell(row, column, character, attribute);
    }
  }
  if (small && fullRedraw_ && LINES > 0) {
    const std::string notice = "Terminal " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                               " is smaller than 80x25: showing the top left.";
    attrset(A_REVERSE);
    mvaddnstr(LINES - 1, 0, notice.c_str(), COLS);
    attrset(A_NORMAL);
  }
  fullRedraw_ = false;
  const CursorPosition cursor = screen.Cursor();
  if (cursor.row < drawnRows && cursor.column < columns) move(cursor.row, cursor.column);
  if (pending_.empty()) {
    Refresh();
  } else {
    drawOwed_ = true;  // this frame is skipped; the next one drawn has it
  }
}

void Console::ReadKeys(std::vector<KeyPress>& keys) {
  if (!ok_) return;
  if (TakeWindowChange()) FollowWindowSize();
  wint_t key = 0;
  for (int result = get_wch(&key); result != ERR; result = get_wch(&key)) {
    if (result == KEY_CODE_YES) {
      if (key == KEY_RESIZE) {
        fullRedraw_ = true;
      } else if (key == KEY_BACKSPACE) {
        keys.push_back({8, 0x0E});
      } else if (key == KEY_ENTER) {
        keys.push_back({13, 0x1C});
      } else if (const uint8_t scan = ScanCode(static_cast<int>(key))) {
        keys.push_back({0, scan});
      }
      continue;
    }
    if (key == 127) {
      keys.push_back({8, 0x0E});
    } else if (key < 128) {
      keys.push_back({static_cast<uint8_t>(key), 0});
    } else if (const uint8_t byte = text::UnicodeToCp437(static_cast<char32_t>(key))) {
      keys.push_back({byte, 0});
    }
  }
}

void Console::Bell() {
  if (!ok_) return;
  beep();
  Flush();
}

}  // namespace platform::host
