#include "site/download_flows.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "site/site_request.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/image_reencode.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

constexpr std::string_view kFilePagePath = "/file/";
constexpr std::string_view kGuestLoginPath = "/guest_loginV2.php";

// The file page's script writes the captcha tag; the image path stands between these.
constexpr std::string_view kCaptchaLeft = "document.write(\"<img id='vfcode' src='";
constexpr std::string_view kCaptchaRight = "\",Math.random(";

// The guest-login form's fields, sent as they are: the site expects no escaping and this
// spelling of the tail.
constexpr std::string_view kBodyFileId = "file_id=";
constexpr std::string_view kBodyCode = "&randcode=";
constexpr std::string_view kBodyTail = "&Comfirm.x=103&Comfirm.y=20";

constexpr std::string_view kThunderLeft = "<a class=\"thunder\" href=\"";
constexpr std::string_view kThunderRight = "\" id=\"thunder_downurl\"";
constexpr std::string_view kLocalLeft = "<a class=\"local\" href=\"";
constexpr std::string_view kLocalRight = "\" id=\"local_free\"";

constexpr std::string_view kThunderProgId = "ThunderAgent.Agent.1";

// An answer page that carries any of the link anchors' markers; the site's markers may come
// in any letter case.
bool has_link_marker(std::string_view page) {
  constexpr std::array markers{kThunderLeft, kThunderRight, kLocalLeft, kLocalRight};
  for (std::string_view marker : markers) {
    if (text_search(page, marker, std::nullopt, true) != -1) return true;
  }
  return false;
}

// Only web addresses leave for a browser: the shell would run a program or open a local file
// for anything else.
bool is_web_address(std::string_view link) {
  constexpr std::array schemes{std::string_view("http://"), std::string_view("https://"),
                               std::string_view("ftp://")};
  const bool has_web_scheme = std::ranges::any_of(schemes, [link](std::string_view scheme) {
    return link.size() > scheme.size() && starts_with_any_case(link, scheme);
  });
  return has_web_scheme &&
         std::ranges::none_of(link, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

MessageBoxContent stop_box(std::string_view text, std::string_view caption) {
  return MessageBoxContent{
      .text = std::string(text), .caption = std::string(caption), .stop_icon = true};
}

}  // namespace

void load_captcha(const AppState& state, PageFetcher& fetcher,
                  std::function<void(Bytes picture)> done) {
  const std::string page_address =
      file_site_of(state.file_site()) + std::string(kFilePagePath) + state.file_id();
  const auto on_picture = [done](const Bytes& image) {
    Bytes picture;
    if (!reencode_image(image, kImageJpeg, {}, &picture)) picture.clear();
    done(std::move(picture));
  };
  const auto on_page = [&fetcher, page_address, done, on_picture](const Bytes& answer) {
    const std::string page = bytes_as_text(answer);
    // A page without the script gives an empty path, which is no picture address.
    const std::string path = text_between(page, kCaptchaLeft, kCaptchaRight);
    const std::optional<std::string> picture_address =
        is_failed_fetch(page) || path.empty() ? std::nullopt : PageSite(page_address).link(path);
    if (!picture_address) {
      done(Bytes());
      return;
    }
    WebAccessOptions picture_options = site_request_options();
    picture_options.size_limit = kPictureSizeLimit;
    fetcher.fetch(*picture_address, std::move(picture_options), on_picture);
  };
  fetcher.fetch(page_address, site_request_options(), on_page);
}

void show_retrieval_start(DownloadWindowView& window) {
  window.set_address_text({});
  window.set_get_address_enabled(false);
  window.set_status(std::string(kTextPreparing));
}

void show_retrieval_outcome(const RetrievalOutcome& outcome, DownloadWindowView& window) {
  if (outcome.address_text) window.set_address_text(*outcome.address_text);
  if (outcome.box) window.show_message(*outcome.box);
  window.set_status(outcome.status);
  window.set_get_address_enabled(true);
}

void retrieve_links(AppState& state, PageFetcher& fetcher, const std::string& code,
                    std::function<void(RetrievalOutcome)> done) {
  Bytes body = std::string(kBodyFileId) + state.file_id() + std::string(kBodyCode) + code +
               std::string(kBodyTail);
  WebAccessOptions options = site_request_options();
  options.method = 1;
  options.post_data = std::move(body);
  const std::string login_address = file_site_of(state.file_site()) + std::string(kGuestLoginPath);
  fetcher.fetch(login_address, std::move(options),
                [&state, login_address, done = std::move(done)](const Bytes& bytes) {
                  const std::string answer = bytes_as_text(bytes);
                  const std::string page =
                      is_failed_fetch(answer) ? std::string() : utf8_text(answer);
                  if (text_search(page, kTextWrongCodeMarker) != -1) {
                    done({.box = stop_box(kTextWrongCodeMessage, kTextInfoCaption),
                          .status = std::string(kTextWrongCodeStatus)});
                    return;
                  }
                  if (!has_link_marker(page)) {
                    // No answer, or one that is neither the wrong-code page nor the links
                    // page: the links of the last retrieval stay as they were.
                    done({.status = std::string(kTextParseFailed)});
                    return;
                  }
                  const std::string thunder = text_between(page, kThunderLeft, kThunderRight);
                  const std::string local =
                      bytes_as_text(base64_decode(text_between(page, kLocalLeft, kLocalRight)));
                  // The file is downloaded from the site it was listed on, or not at all.
                  if (!local.empty() && !PageSite(login_address).link(local)) {
                    done({.status = std::string(kTextParseFailed)});
                    return;
                  }
                  state.set_thunder_link(thunder);
                  state.set_local_link(local);
                  done({.address_text = std::string(kTextThunderLabel) + thunder +
                                        std::string(kTextLocalLabel) + local,
                        .status = std::string(kTextParseDone)});
                });
}

void thunder_add_task(OutsideWorld& world, const std::string& link, const std::string& second) {
  const std::unique_ptr<DownloadAgent> agent = world.create_agent(kThunderProgId);
  // No agent (the download manager is not installed): the hand-off does nothing.
  if (!agent) return;
  agent->add_task(link, second, std::string());
  agent->commit_tasks2(1);
}

// The address box, not the Thunder link, tells whether a retrieval has come through: it is
// emptied when one starts and stays empty after a wrong code.
void on_thunder_button(AppState& state, DownloadWindowView& window, OutsideWorld& world) {
  if (window.address_text().empty()) {
    window.show_message(stop_box(kTextNoAddress, kTextNoAddressCaption));
    return;
  }
  thunder_add_task(world, state.thunder_link(), std::string());
}

void on_browser_button(AppState& state, DownloadWindowView& window, OutsideWorld& world) {
  const std::string link = state.local_link();
  if (!is_web_address(link)) {
    window.show_message(stop_box(kTextNotWebAddress, kTextInfoCaption));
    return;
  }
  // The status says the download started only when the browser got this very link.
  if (!world.open_in_browser(link)) {
    window.show_message(stop_box(kTextNotWebAddress, kTextInfoCaption));
    return;
  }
  window.set_status(std::string(kTextBrowserStarted));
}

void on_embedded_browser_button(AppState& state, DownloadWindowView& window, OutsideWorld& world) {
  const std::string link = state.local_link();
  // The browser engine has no FTP: an ftp link would fail there without a word to the user.
  const bool is_ftp = starts_with_any_case(link, "ftp://");
  if (!is_web_address(link) || is_ftp) {
    window.show_message(stop_box(kTextNotWebAddress, kTextInfoCaption));
    return;
  }
  world.set_embedded_browser_address(link);
}

void on_copy_button(AppState& state, DownloadWindowView& window, OutsideWorld& world) {
  world.set_clipboard_text(state.local_link());
  window.set_status(std::string(kTextLinkCopied));
}

}  // namespace quelmarv
