// Shared by the tests of the open-file registry and its file objects: a fixture that starts the
// support library (and with it the registry) in a fresh temporary directory of its own, and
// removes both afterwards. Test threads only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "db/support/file_list.h"
#include "db/support/os_layer.h"
#include "platform/io/file_system.h"
#include "test_support/child_process.h"
#include "test_support/temp_directory.h"

namespace kestrova::file_tests {

class TRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeSupportFunctions();
    ASSERT_NE(FileRegistry(), nullptr);
  }

  void TearDown() override {
    FsClearFaults();
    ExitSupportFunctions();
    std::error_code ignored;
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, ignored);
  }

  TFileList& Registry() { return *FileRegistry(); }

  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  // Writes a disk file directly, beside the registry.
  void PutDiskFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // A disk file's bytes as the system has them, or "<missing>".
  std::string DiskFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  test_support::TTempDirectory Temp{"kestrova-files"};
  const std::string& Dir = Temp.Path();
};

using test_support::RunInChild;

// Bytes that compress somewhat but not to nothing: runs of text mixed with a pseudo-random tail.
inline std::string SampleBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = (i / 64) % 3 == 0 ? static_cast<char>(state >> 24) : static_cast<char>('a' + (i % 26));
  }
  return bytes;
}

}  // namespace kestrova::file_tests
