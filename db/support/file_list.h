// TFileList, the process-wide registry of the engine's files: one entry per disk file that a
// handle has open and per in-memory file from its creation to its deletion. Only the look-ups
// that the text and path helpers need are declared so far; the registry's entries, handles and
// copies come with the file objects. Any thread.
#pragma once

#include <string>

class TStrings;

class TFileList {
 public:
  TFileList() = default;
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Whether a file of that kind and name exists: a registered entry (names compared after
  // trimming, ignoring case), or else, for a disk file, a file the operating system knows.
  bool FileExists(const std::string& name, bool inMemory);
  // Clears the list and adds the names, without directory and with or without extension, of the
  // files of that kind that match the pattern: disk files as the operating system lists them,
  // in-memory files whose full name matches the pattern in file-name mode (MatchString).
  void GetFileNames(bool inMemory, const std::string& pattern, bool withExtensions, TStrings& list);
};

// The registry of the process.
TFileList& FileList();
