// TRepairCopy: the table's files as they were before a repair, kept beside them so that a
// repair that refuses or fails leaves the table exactly as it found it. For the repair
// (cursor/repair.cpp) on the thread that runs it.
#pragma once

#include <string>

class TDataCursor;

namespace kestrova {

class TRepairCopy {
 public:
  // Copies the files of the cursor's open table under a free name of its database, before
  // anything is written; raises when the copy cannot be made (nothing is changed then).
  explicit TRepairCopy(TDataCursor& cursor);
  // A copy neither put back nor dropped goes.
  ~TRepairCopy();
  TRepairCopy(const TRepairCopy&) = delete;
  TRepairCopy& operator=(const TRepairCopy&) = delete;

  // With the table closed: the copy takes the table's place (the repaired files go).
  void PutBack();
  // The repair stands: the copy goes.
  void Drop() noexcept;

 private:
  TDataCursor& FCursor;
  std::string FName;
};

}  // namespace kestrova
