#include "site/download_flows.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "net/url_parts.h"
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

// The guest-login form's fields. The site expects this spelling of the tail; the code goes as
// typed.
constexpr std::string_view kBodyFileId = "file_id=";
constexpr std::string_view kBodyCode = "&randcode=";
constexpr std::string_view kBodyTail = "&Comfirm.x=103&Comfirm.y=20";

constexpr std::string_view kThunderLeft = "<a class=\"thunder\" href=\"";
constexpr std::string_view kThunderRight = "\" id=\"thunder_downurl\"";
constexpr std::string_view kLocalLeft = "<a class=\"local\" href=\"";
constexpr std::string_view kLocalRight = "\" id=\"local_free\"";

// An answer page that carries any of the link anchors' markers; the site's markers may come
// in any letter case.
bool has_link_marker(std::string_view page) {
  constexpr std::array markers{kThunderLeft, kThunderRight, kLocalLeft, kLocalRight};
  return std::ranges::any_of(markers, [page](std::string_view marker) {
    return text_search(page, marker, std::nullopt, true) != -1;
  });
}

// Only web addresses leave for a browser: the shell would run a program or open a local file
// for anything else, and an address with a user name would show the user a host it is not.
bool is_web_address(std::string_view link) {
  constexpr std::array schemes{std::string_view("http://"), std::string_view("https://"),
                               std::string_view("ftp://")};
  const bool has_web_scheme = std::ranges::any_of(schemes, [link](std::string_view scheme) {
    return link.size() > scheme.size() && starts_with_any_case(link, scheme);
  });
  return has_web_scheme && !has_user_info(link) &&
         std::ranges::none_of(link, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

MessageBoxContent stop_box(std::string_view text, std::string_view caption) {
  return MessageBoxContent{
      .text = std::string(text), .caption = std::string(caption), .stop_icon = true};
}

// A file ID as a form field: what is not a letter, a digit or one of "-._~" is escaped, so an
// ID cannot add fields of its own; an ID of digits goes as it is.
std::string form_encoded(std::string_view id) {
  return percent_encode(id, [](unsigned char c) {
    return !(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~');
  });
}

// Says there are no links yet, and whether that is so.
bool refuses_without_links(const FileLinks* links, DownloadWindowView& window) {
  if (links != nullptr) return false;
  window.show_message(stop_box(kTextNoLinksYet, kTextInfoCaption));
  return true;
}

}  // namespace

void load_captcha(const SiteFile& file, PageFetcher& fetcher,
                  std::function<void(CaptchaResult result)> done) {
  const std::string page_address = file_site_of(file.site) + std::string(kFilePagePath) + file.id;
  const auto on_picture = [done](const std::string& picture_address, FetchResult image) {
    if (!image.ok()) {
      done(std::move(*image.failure));
      return;
    }
    Bytes picture;
    if (!reencode_image(image.body, kImageJpeg, {}, &picture)) {
      done(answer_failure(picture_address, "the captcha picture could not be decoded"));
      return;
    }
    done(std::move(picture));
  };
  const auto on_page = [&fetcher, page_address, done, on_picture](FetchResult answer) {
    if (!answer.ok()) {
      done(std::move(*answer.failure));
      return;
    }
    const std::string path = text_between(bytes_as_text(answer.body), kCaptchaLeft, kCaptchaRight);
    const std::optional<std::string> picture_address =
        path.empty() ? std::nullopt : PageSite(page_address).any_web_link(path);
    if (!picture_address) {
      done(answer_failure(page_address, path.empty()
                                            ? "the file page shows no captcha"
                                            : "the captcha's address is not a web address"));
      return;
    }
    WebAccessOptions picture_options = site_request_options();
    picture_options.size_limit = kPictureSizeLimit;
    fetcher.fetch(*picture_address, std::move(picture_options),
                  [on_picture, address = *picture_address](FetchResult image) {
                    on_picture(address, std::move(image));
                  });
  };
  fetcher.fetch(page_address, site_request_options(), on_page);
}

void retrieve_links(const SiteFile& file, PageFetcher& fetcher, const std::string& code,
                    std::function<void(RetrievalResult result)> done) {
  Bytes body = std::string(kBodyFileId) + form_encoded(file.id) + std::string(kBodyCode) + code +
               std::string(kBodyTail);
  WebAccessOptions options = site_request_options();
  options.method = 1;
  options.post_data = std::move(body);
  const std::string login_address = file_site_of(file.site) + std::string(kGuestLoginPath);
  fetcher.fetch(
      login_address, std::move(options),
      [login_address, done = std::move(done)](FetchResult answer) {
        if (!answer.ok()) {
          done(std::move(*answer.failure));
          return;
        }
        const std::string page = utf8_text(bytes_as_text(answer.body));
        if (text_search(page, kTextWrongCodeMarker) != -1) {
          done(WrongCode{});
          return;
        }
        if (!has_link_marker(page)) {
          done(answer_failure(login_address, "the site's answer holds no download links"));
          return;
        }
        FileLinks links{
            .thunder = text_between(page, kThunderLeft, kThunderRight),
            .local = bytes_as_text(base64_decode(text_between(page, kLocalLeft, kLocalRight)))};
        // Download servers are often other hosts than the site: any web address is
        // taken, made absolute as the browser would.
        if (!links.local.empty()) {
          if (auto absolute = PageSite(login_address).any_web_link(links.local))
            links.local = std::move(*absolute);
        }
        done(std::move(links));
      });
}

std::string links_box_text(const FileLinks& links) {
  return std::string(kTextThunderLabel) + links.thunder + std::string(kTextLocalLabel) +
         links.local;
}

// Without links, 迅雷下载 says the launch failed, as it always has.
void on_thunder_button(const FileLinks* links, DownloadWindowView& window,
                       const std::function<void(const std::string& thunder_link)>& hand_off) {
  if (links == nullptr) {
    window.show_message(stop_box(kTextNoAddress, kTextNoAddressCaption));
    return;
  }
  hand_off(links->thunder);
}

void on_browser_button(const FileLinks* links, DownloadWindowView& window, OutsideWorld& world) {
  if (refuses_without_links(links, window)) return;
  if (!is_web_address(links->local)) {
    window.show_message(stop_box(kTextNotWebAddress, kTextInfoCaption));
    return;
  }
  switch (world.open_in_browser(links->local)) {
    case OutsideWorld::Opening::kOpened:
      window.set_status(std::string(kTextBrowserStarted));
      return;
    case OutsideWorld::Opening::kRefused:
      window.show_message(stop_box(kTextNotWebAddress, kTextInfoCaption));
      return;
    case OutsideWorld::Opening::kFailed:
      window.show_message(stop_box(kTextBrowserFailed, kTextInfoCaption));
      return;
  }
}

void on_embedded_browser_button(const FileLinks* links, DownloadWindowView& window,
                                OutsideWorld& world) {
  if (refuses_without_links(links, window)) return;
  // The browser engine has no FTP: an ftp link would fail there without a word to the user.
  const bool is_ftp = starts_with_any_case(links->local, "ftp://");
  if (!is_web_address(links->local) || is_ftp) {
    window.show_message(stop_box(kTextNotWebAddress, kTextInfoCaption));
    return;
  }
  world.set_embedded_browser_address(links->local);
}

void on_copy_button(const FileLinks* links, DownloadWindowView& window, OutsideWorld& world) {
  if (refuses_without_links(links, window)) return;
  world.set_clipboard_text(links->local);
  window.set_status(std::string(kTextLinkCopied));
}

}  // namespace quelmarv
