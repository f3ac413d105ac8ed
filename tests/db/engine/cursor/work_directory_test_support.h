// Shared by the tests of operations that build a new table elsewhere and move it into place
// (restructure, upgrade): a cursor fixture whose session's private directory is a folder of its
// own, so that every move crosses directories and leftovers can be seen. Test threads only.
#pragma once

#include <filesystem>
#include <string>

#include "db/engine/cursor/cursor_test_support.h"

namespace kestrova::engine_tests {

class TWorkDirectoryTest : public TCursorTest {
 protected:
  void SetUp() override {
    TCursorTest::SetUp();
    WorkPath = Temp.Path() + "/work";
    std::filesystem::create_directory(WorkPath);
    Session.SetPrivateDirectory(WorkPath);
  }

  std::string WorkPath;
};

}  // namespace kestrova::engine_tests
