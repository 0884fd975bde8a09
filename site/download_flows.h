#pragma once

#include <functional>
#include <optional>
#include <string>

#include "site/app_state.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// The download window's two flows. Each takes what the user gave, runs its requests through a
// PageFetcher and hands what the window shows to `done`, once, on whatever thread the fetcher
// answers on (the window's fetcher: the GUI thread; WaitingPageFetcher: before the call
// returns). Neither waits for the window nor calls it: the window applies the result itself
// and drops it when it has gone (its fetcher then never answers).

// The captcha: the file page of the file in `state` on its site, then the picture its script
// names, re-encoded as JPEG. `done` gets empty bytes when there is no picture (no answer, a
// picture on another site than the page, or bytes that do not decode), so the picture box is
// emptied rather than fed bytes of unknown kind.
void load_captcha(const AppState& state, PageFetcher& fetcher,
                  std::function<void(Bytes picture)> done);

// What a link retrieval shows once the site has answered, applied in this order: the links box
// (when links came), the message box, the status, and the get-address button enabled again.
struct RetrievalOutcome {
  std::optional<std::string> address_text = std::nullopt;
  std::optional<MessageBoxContent> box = std::nullopt;
  std::string status = {};

  bool operator==(const RetrievalOutcome&) const = default;
};

// Shows what a retrieval shows before its request starts: the links box emptied, the
// get-address button disabled (so a second click cannot post the code twice), "准备解析地址".
void show_retrieval_start(DownloadWindowView& window);
// Shows a finished retrieval's outcome in the order above.
void show_retrieval_outcome(const RetrievalOutcome& outcome, DownloadWindowView& window);

// Posts `code` for the file in `state` to the guest login of its site. On a links page the two
// links are stored in `state` before `done` runs; after a wrong code, a failure or a local
// download link on another site they stay as they were.
void retrieve_links(AppState& state, PageFetcher& fetcher, const std::string& code,
                    std::function<void(RetrievalOutcome)> done);

// Hands one link to the download manager's agent ("AddTask", then "CommitTasks2").
void thunder_add_task(OutsideWorld& world, const std::string& link, const std::string& second);

// The four hand-off buttons; they need no request and run at once on the window's thread.
void on_thunder_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);
void on_browser_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);
void on_embedded_browser_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);
void on_copy_button(AppState& state, DownloadWindowView& window, OutsideWorld& world);

}  // namespace quelmarv
