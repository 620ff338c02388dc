/*
 * Gives a test files of its own: one object owns a folder for as long as it lives, and two free
 * functions read and write whole files as raw bytes.
 */
#pragma once
// A fresh folder under the system temporary folder, removed with everything in it at the end.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace dialgrove::testing {

class TempFolder {
public:
  TempFolder() {
    std::random_device random;
    // The process id keeps test programs running side by side apart, the random number several
    // folders of one process.
    path_ = std::filesystem::temp_directory_path() /
            ("dialgrove-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  // A copy would remove the folder while the other object still uses it.
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // With an error_code a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, const std::string &content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

} // namespace dialgrove::testing
