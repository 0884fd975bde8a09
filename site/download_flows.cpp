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

// What the file page says of its captcha: the picture's address and the site that answered,
// or why there is none.
struct CaptchaPage {
  std::string picture_address;
  std::string site;
};
std::variant<CaptchaPage, FetchFailure> read_file_page(FetchResult answer,
                                                       const std::string& page_address) {
  if (!answer.ok()) return std::move(*answer.failure);
  const PageSite answered(answer.answered_address(page_address));
  const std::string path =
      text_between(take_text(std::move(answer.body)), kCaptchaLeft, kCaptchaRight);
  if (path.empty()) return answer_failure(page_address, "the file page shows no captcha");
  std::optional<std::string> picture_address = answered.any_web_link(path);
  if (!picture_address)
    return answer_failure(page_address, "the captcha's address is not a web address");
  return CaptchaPage{.picture_address = std::move(*picture_address),
                     .site = answered.origin().value_or(std::string())};
}

// The captcha picture as JPEG. A captcha-sized picture only: one with too many pixels or scans
// would hold the decoder for minutes.
std::variant<Bytes, FetchFailure> read_captcha_picture(FetchResult image,
                                                       const std::string& image_url) {
  if (!image.ok()) return std::move(*image.failure);
  const ImageCheck check = check_image_budget(image.body);
  if (check == ImageCheck::kTooManyPixels || check == ImageCheck::kTooManyScans) {
    return answer_failure(image_url, check == ImageCheck::kTooManyPixels
                                         ? "the captcha picture is too large"
                                         : "the captcha picture has too many scans");
  }
  Bytes picture;
  if (!reencode_captcha(image.body, &picture))
    return answer_failure(image_url, "the captcha picture could not be decoded");
  return picture;
}

// What the guest login's answer says: the links, a wrong code, or nothing usable.
RetrievalResult read_login_answer(FetchResult answer, const std::string& login_address) {
  const std::string answered = answer.answered_address(login_address);
  const std::string page = utf8_text(take_text(std::move(answer.body)));
  // The site's wrong-code page counts whatever status it came with.
  if (text_search(page, kTextWrongCodeMarker) != -1) return WrongCode{};
  if (!answer.ok()) return std::move(*answer.failure);
  if (!has_link_marker(page))
    return answer_failure(login_address, "the site's answer holds no download links");
  FileLinks links{
      .thunder = text_between(page, kThunderLeft, kThunderRight),
      .local = bytes_as_text(base64_decode(text_between(page, kLocalLeft, kLocalRight)))};
  // Download servers are often other hosts than the site: any web address is taken, made
  // absolute as the browser would.
  if (!links.local.empty()) {
    if (auto absolute = PageSite(answered).any_web_link(links.local))
      links.local = std::move(*absolute);
  }
  return links;
}

}  // namespace

// Both answers are read where the fetcher reads them (never on the window's thread); `done`
// runs where the fetcher answers.
void load_captcha(const SiteFile& file, PageFetcher& fetcher,
                  std::function<void(CaptchaResult result)> done) {
  using Next = std::function<void()>;
  const std::string page_address = file_site_of(file.site) + std::string(kFilePagePath) + file.id;
  fetcher.fetch_then({.url = page_address}, [&fetcher, page_address,
                                             done = std::move(done)](FetchResult answer) {
    auto read = read_file_page(std::move(answer), page_address);
    if (auto* failure = std::get_if<FetchFailure>(&read))
      return Next([done, failure = std::move(*failure)] { done(failure); });
    return Next([&fetcher, done, page = std::get<CaptchaPage>(std::move(read))] {
      fetcher.fetch_then({.url = page.picture_address, .size_limit = kPictureSizeLimit},
                         [done, page](FetchResult image) {
                           auto picture = std::make_shared<CaptchaResult>();
                           auto read = read_captcha_picture(std::move(image), page.picture_address);
                           if (auto* jpeg = std::get_if<Bytes>(&read)) {
                             *picture = Captcha{.jpeg = std::move(*jpeg), .site = page.site};
                           } else {
                             *picture = std::get<FetchFailure>(std::move(read));
                           }
                           return Next([done, picture] { done(std::move(*picture)); });
                         });
    });
  });
}

void retrieve_links(const SiteFile& file, PageFetcher& fetcher, const std::string& code,
                    std::function<void(RetrievalResult result)> done) {
  Bytes body = std::string(kBodyFileId) + form_encoded(file.id) + std::string(kBodyCode) + code +
               std::string(kBodyTail);
  const std::string login_address = file_site_of(file.site) + std::string(kGuestLoginPath);
  fetcher.fetch_then({.url = login_address, .form = std::move(body)},
                     [login_address, done = std::move(done)](FetchResult answer) {
                       auto result = std::make_shared<RetrievalResult>(
                           read_login_answer(std::move(answer), login_address));
                       return std::function<void()>([done, result] { done(std::move(*result)); });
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

void on_local_download_button(const FileLinks* links, DownloadWindowView& window,
                              const std::function<void(const std::string& address)>& download) {
  if (refuses_without_links(links, window)) return;
  // The engine has no FTP: an ftp link would only fail later, as a download that never started.
  const bool is_ftp = starts_with_any_case(links->local, "ftp://");
  if (!is_web_address(links->local) || is_ftp) {
    window.show_message(stop_box(kTextNotWebAddress, kTextInfoCaption));
    return;
  }
  download(links->local);
}

void on_copy_button(const FileLinks* links, DownloadWindowView& window, OutsideWorld& world) {
  if (refuses_without_links(links, window)) return;
  world.set_clipboard_text(links->local);
  window.set_status(std::string(kTextLinkCopied));
}

}  // namespace quelmarv
