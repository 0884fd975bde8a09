#pragma once

#include "cli/cli_options.h"

namespace quelmarv::cli {

// The commands; each returns the exit status. Results go to standard output, everything
// else to standard error.
int run_list(const CliOptions& options);
int run_tree(const CliOptions& options);
int run_get(const CliOptions& options);

}  // namespace quelmarv::cli
