// A fixture for tests of files on disk: a fresh temporary directory of the test's own, the bytes
// of a file in it as the system has them, and a file put there directly; armed file faults are
// cleared after each test. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/io/file_system.h"
#include "test_support/temp_directory.h"

namespace kestrova::test_support {

class TDiskFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { FsClearFaults(); }

  std::string Path(const std::string& name) const { return Temp.File(name); }

  // A disk file's bytes, or "<missing>".
  std::string DiskFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void PutDiskFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  TTempDirectory Temp{"kestrova-disk"};
  const std::string& Dir = Temp.Path();
};

}  // namespace kestrova::test_support
