#pragma once

#include "site/app_state.h"
#include "site/views.h"

namespace quelmarv {

// Worker-thread routines of the download window. Each runs on a thread of its own and
// reaches the window only through `window`.
void fetch_captcha(AppState& state, DownloadWindowView& window);
void fetch_download_links(AppState& state, DownloadWindowView& window);

// Hands one link to the download manager's agent ("AddTask", then "CommitTasks2").
void thunder_add_task(OutsideWorld& world, const std::string& link, const std::string& second);

// The four hand-off buttons; GUI thread.
void on_thunder_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);
void on_browser_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);
void on_embedded_browser_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);
void on_copy_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);

}  // namespace quelmarv
