// TBusyCursor: shows the busy cursor for as long as it lives, so that a long operation (a team
// file read, a report of many pages, the standings of a large pool) tells the user to wait, and
// puts the previous cursor back however the operation ends. User-interface thread only.
#pragma once

namespace kestrova {

class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

  // How many times a busy cursor has been put up in this run; tests compare it before and after.
  static int TimesShown();

 private:
  bool FSet = false;
};

}  // namespace kestrova
