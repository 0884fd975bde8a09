// quelmarv-cli: the site flows from a terminal.

#include <string>
#include <vector>

#include "cli/command_line.h"

int main(int argc, char** argv) {
  return quelmarv::cli::run_command_line(std::vector<std::string>(argv + 1, argv + argc));
}
