#include "db/support/file_list.h"

#include <vector>

#include "db/support/os_layer.h"
#include "platform/strings.h"

// No file object registers itself yet, so the registry is empty: every disk file is looked up on
// the disk, and there are no in-memory files.

bool TFileList::FileExists(const std::string& name, bool inMemory) {
  return !inMemory && OSFileExists(name);
}

void TFileList::GetFileNames(bool inMemory, const std::string& pattern, bool withExtensions, TStrings& list) {
  list.Clear();
  if (inMemory) return;
  std::vector<std::string> names;
  OSListFiles(names, pattern, withExtensions);
  for (const std::string& name : names) list.Add(name);
}

TFileList& FileList() {
  static TFileList registry;
  return registry;
}
