#include "cli/command_line.h"

#include <csignal>
#include <iostream>
#include <variant>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "site/settings_file.h"
#include "site/site_base.h"

namespace quelmarv::cli {

int run_command_line(const std::vector<std::string>& args) {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG, which a download
  // reports, instead of killing the program with its .part left behind.
  std::signal(SIGXFSZ, SIG_IGN);

  const auto parsed = parse_cli_options(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::cerr << "quelmarv-cli: " << error->message << " (see quelmarv-cli --help)\n";
    return kExitUsage;
  }
  const auto& options = std::get<CliOptions>(parsed);
  // A bare file ID goes to --site, else the settings file's [site] base=, else the build's own.
  if (options.site) {
    set_site_base(*options.site);
  } else if (const auto base = site_base_setting(settings_file_path())) {
    set_site_base(*base);
  }

  if (options.timeout) set_site_request_timeout(*options.timeout);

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

}  // namespace quelmarv::cli
