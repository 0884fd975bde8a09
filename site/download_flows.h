#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "site/site_file.h"
#include "site/site_request.h"
#include "site/views.h"

namespace quelmarv {

// The download window's two flows. Each takes what the user gave, runs its requests through a
// PageFetcher and hands its result to `done`, once, on whatever thread the fetcher answers on
// (the window's fetcher: the GUI thread; WaitingPageFetcher: before the call returns). Neither
// waits for a window nor calls one: the window renders the result, and drops it when it has
// gone (its fetcher then never answers).

// A captcha picture as JPEG, and the site whose file page showed it: the one that answered,
// after its redirects, where the code goes (a SiteFile's `site`).
struct Captcha {
  Bytes jpeg;
  std::string site;

  bool operator==(const Captcha&) const = default;
};
// The captcha, or why there is none.
using CaptchaResult = std::variant<Captcha, FetchFailure>;

// The captcha of `file`: its file page on its site, then the picture its script names (on any
// http or https host, resolved against the page that answered), re-encoded as JPEG. The caller
// takes the captcha's `site` for the file before it posts the code.
void load_captcha(const SiteFile& file, PageFetcher& fetcher,
                  std::function<void(CaptchaResult result)> done);

// A file's two download links: the Thunder link as the page gives it, and the local link
// decoded from Base64 and made an absolute address (a relative one resolved against the
// login answer's address).
struct FileLinks {
  std::string thunder;
  std::string local;

  bool operator==(const FileLinks&) const = default;
};
// The site refused the code (or does not know the file).
struct WrongCode {
  bool operator==(const WrongCode&) const = default;
};
using RetrievalResult = std::variant<FileLinks, WrongCode, FetchFailure>;

// Posts `code` for `file` to the guest login of its site.
void retrieve_links(const SiteFile& file, PageFetcher& fetcher, const std::string& code,
                    std::function<void(RetrievalResult result)> done);

// The links box's text for `links`: the two labelled lines.
std::string links_box_text(const FileLinks& links);

// The hand-off buttons of a window that holds `links` (null before any retrieval came through);
// they need no request and run at once on the window's thread.
void on_browser_button(const FileLinks* links, DownloadWindowView& window, OutsideWorld& world);
void on_copy_button(const FileLinks* links, DownloadWindowView& window, OutsideWorld& world);
// The Thunder button: without links the "no address" box, else `hand_off` with the Thunder link
// (the window hands it to aria2).
void on_thunder_button(const FileLinks* links, DownloadWindowView& window,
                       const std::function<void(const std::string& thunder_link)>& hand_off);
// 本地下载, Quelmarv's own download: without links the "no links yet" box; a local link that is
// not an http or https address (the engine fetches nothing else) the "not a web address" box;
// else `download` with the local link (the window starts the download and follows it).
void on_local_download_button(const FileLinks* links, DownloadWindowView& window,
                              const std::function<void(const std::string& address)>& download);

}  // namespace quelmarv
