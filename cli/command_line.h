#pragma once

#include <string>
#include <vector>

namespace quelmarv::cli {

// The whole program: `args` are its arguments (without the program's name); returns the exit
// status. main() only calls this.
int run_command_line(const std::vector<std::string>& args);

}  // namespace quelmarv::cli
