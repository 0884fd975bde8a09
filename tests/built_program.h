#pragma once

#include <filesystem>
#include <string>

namespace quelmarv::testing {

// The path of a program this build made, which a test starts. The build gives its path from the
// running test program's own folder, not from the root of the file system, so that the test's
// object is the same in a checkout at any path and a compiler cache can hand it to the next one.
inline std::string built_program(const char* path_from_test) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / path_from_test).lexically_normal().string();
}

}  // namespace quelmarv::testing
