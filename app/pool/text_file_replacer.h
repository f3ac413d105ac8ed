// TTextFileReplacer writes a text file anew without ever leaving a half-written or lost copy:
// the lines go to a uniquely named temporary file beside the target, and only a complete,
// synced file takes the target's place, with the target's mode, owner and group. A symbolic
// link is followed and the file it leads to replaced. One writer per file; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

class TTextFileReplacer {
 public:
  explicit TTextFileReplacer(std::string path);
  TTextFileReplacer(const TTextFileReplacer&) = delete;
  TTextFileReplacer& operator=(const TTextFileReplacer&) = delete;
  // Removes the temporary file of a write that was not committed.
  ~TTextFileReplacer();

  const std::string& Path() const { return FPath; }

  // Creates the temporary file; 0 or an errno value.
  int Begin();
  // Appends the text and CR LF. A failure is kept and reported by Commit; the lines after it
  // are dropped, since the file will not replace the target anyway.
  void AppendLine(std::string_view text);
  // Writes what is buffered, gives the temporary file the target's mode, syncs and closes it,
  // and puts it in the target's place; 0 or an errno value (EISDIR for a folder of the target's
  // name). On a failure the target is as it was before Begin and the temporary file is gone.
  int Commit();
  // Drops the temporary file; the target stays as it was.
  void Abandon();

  // A sentence naming the target and the error, for the user.
  std::string FailureMessage(int error) const;

 private:
  int Flush();

  std::string FPath;
  // The file FPath leads to, which is replaced.
  std::string FTarget;
  std::string FTempPath;
  int FFd = -1;
  int64_t FWritten = 0;
  std::string FBuffer;
  int FError = 0;
};

}  // namespace kestrova
