// The sysop's screen: page 0 of video memory drawn with ncursesw, and the
// sysop's keys into the keyboard queue.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/virtual_pc/seam.h"

typedef struct screen SCREEN;

namespace platform::host {

// ncurses draws into a pipe of the console's; what it drew goes to the
// terminal through a description of the console's own that never blocks. At
// most one frame waits for the terminal: while it does, frames are skipped,
// and the next one drawn brings the terminal up to date. So a terminal that
// nobody reads (a frozen ssh session) never holds up the door.
class Console {
 public:
  // Takes over the terminal on standard input and output; check ok().
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool ok() const { return ok_; }
  // Draws the cells that changed since the last draw, or leaves them for
  // later while the terminal has not taken the last frame.
  void Draw(const ScreenView& screen);
  // The keys typed so far, added to `keys`.
  void ReadKeys(std::vector<KeyPress>& keys);
  void Bell();
  // The keyboard, to wait for keys.
  int descriptor() const { return 0; }
  // The terminal while it has output to take, to wait until it can; else -1.
  int waitingOutput() const { return pending_.empty() ? -1 : terminal_; }
  // Hands the terminal what it can take now; a frame left for later is drawn
  // once the last one is gone.
  void Flush();

 private:
  void DrawCell(int row, int column, uint8_t character, uint8_t attribute);
  short PairFor(uint8_t attribute) const;
  void Refresh();
  void CollectDrawn();
  void FollowWindowSize();

  bool ok_ = false;
  bool fullRedraw_ = true;
  bool sixteenColours_ = false;
  bool drawOwed_ = false;
  bool lost_ = false;        // the terminal is gone
  int terminal_ = -1;        // the terminal, a description of its own
  int drawn_[2] = {-1, -1};  // the pipe ncurses writes to
  FILE* drawing_ = nullptr;  // its write end, for ncurses
  SCREEN* screen_ = nullptr;
  std::string pending_;  // drawn, not yet taken by the terminal
  std::array<uint8_t, 80 * 25 * 2> shown_{};
};

}  // namespace platform::host
