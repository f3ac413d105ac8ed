// A fresh temporary directory for one test, removed with everything in it when the test ends.
// Test code only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrova::test_support {

class TTempDirectory {
 public:
  explicit TTempDirectory(const std::string& prefix = "kestrova") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    FPath = pattern;
  }
  TTempDirectory(const TTempDirectory&) = delete;
  TTempDirectory& operator=(const TTempDirectory&) = delete;
  ~TTempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }

  const std::string& Path() const { return FPath; }
  // The full name of a file inside the directory.
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

}  // namespace kestrova::test_support
