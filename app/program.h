#pragma once

#include <functional>

namespace quelmarv {

class AppShell;

// The program as `main()` runs it: the command line, the application object, the settings, the
// main window and its event loop, and the shutdown; returns the exit status. `started` (tests)
// runs once the main window is shown, before the event loop starts.
int run_program(int argc, char** argv, const std::function<void(AppShell&)>& started = {});

}  // namespace quelmarv
