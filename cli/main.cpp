// quelmarv-cli: the site flows from a terminal.

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "site/settings_file.h"
#include "site/site_base.h"
#include "text/encoding.h"

int main(int argc, char** argv) {
  using namespace quelmarv::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = parse_cli_options(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::cerr << "quelmarv-cli: " << error->message << " (see quelmarv-cli --help)\n";
    return kExitUsage;
  }
  const auto& options = std::get<CliOptions>(parsed);
  // A bare file ID goes to --site, else the settings file's [site] base=, else the build's own.
  if (options.site) {
    quelmarv::set_site_base(*options.site);
  } else if (const auto base = quelmarv::site_base_setting(quelmarv::settings_file_path())) {
    quelmarv::set_site_base(*base);
  }

  if (options.timeout) quelmarv::set_site_request_timeout(*options.timeout);

  switch (options.command) {
    case Command::kHelp:
      std::cout << command_help(options.help_topic);
      return kExitOk;
    case Command::kVersion:
      std::cout << "quelmarv " << QUELMARV_VERSION << '\n';
      return kExitOk;
    case Command::kList:
      return run_list(options);
    case Command::kTree:
      return run_tree(options);
    case Command::kGet:
      return run_get(options);
    case Command::kNone:
      break;
  }
  return kExitUsage;
}
