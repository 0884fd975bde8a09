#pragma once

// The stand-in share site: a real HTTP server on 127.0.0.1 that answers the way the share site
// does. Tests start it in-process on an ephemeral port; quelmarv-standin-site runs it as a
// program. It serves up to kWorkerThreads connections at once (kept-alive idle ones included);
// more wait for a free worker.
//
// What it serves (every page UTF-8 with CR LF line ends):
//   GET  /u/USER                listing page of a user's shared top folder (raw UTF-8)
//   GET  /u/demo/d/N            sub-folder page; every non-ASCII byte and every "%" of the page
//                               arrives as a %XX escape, so the page reads as a listing only
//                               after percent-decoding
//   GET  /file/ID               file page; its script writes the captcha tag as
//                                 document.write("<img id='vfcode' src='PATH",Math.random(),...
//                               where PATH is "/captcha.php?t=NONCE&r=" (a new NONCE each time,
//                               "/captcha.php?type=gif&t=NONCE&r=" with gif_captcha); sets the
//                               session cookie when the visitor has no live session. An unknown
//                               ID gets a page without the script.
//   GET  /captcha.php           a new random four-character code for the session (or the fixed
//                               code), drawn at 96x53; PNG, or GIF with the query "type=gif".
//                               A visitor without a session gets one (and the cookie) here too.
//   POST /guest_loginV2.php     body "file_id=ID&randcode=CODE&Comfirm.x=103&Comfirm.y=20"
//                               (fields taken as sent, unescaped). A code equal (ignoring ASCII
//                               case) to the session's latest captcha code, for a known ID, gives
//                               a page with the two anchors
//       <a class="thunder" href="thunder://B64(AA+ADDRESS+ZZ)" id="thunder_downurl" ...>
//       <a class="local" href="B64(ADDRESS)" id="local_free" ...>
//                               where ADDRESS is download_link(ID) (built on the request's Host
//                               header when it names a host, else on base()). Anything else
//                               gives a page holding "验证码输入错误". A code stays valid until
//                               the session asks for a new captcha.
//   GET  /download/ID/NAME      the file's bytes (Content-Length, Content-Disposition attachment
//                               with filename and filename*=UTF-8''), streamed; only for a
//                               session that passed the login for ID, others get 403 (unless
//                               open_downloads). Unknown ID: 404. NAME is not checked.
//                               A single range ("Range: bytes=A-B", "bytes=A-", "bytes=-N")
//                               gets 206 with "Content-Range: bytes A-B/SIZE" and those bytes;
//                               a range that starts past the end gets 416 with
//                               "Content-Range: bytes */SIZE", a malformed one 416; several
//                               ranges get the whole file (200).
//
// Switches for the tests of clients that save files (StandinOptions, and the program's flags):
//   drop_downloads, drop_after_bytes   the first drop_downloads answers of /download/ that carry
//                               file bytes close the connection after drop_after_bytes bytes of
//                               their body (so that a client's resume succeeds afterwards)
//   ignore_range                answer a Range request with 200 and the whole file
//   html_downloads              answer /download/ with a web page (200, text/html, no
//                               Content-Disposition) titled kDownloadPageTitle
//   download_status             answer /download/ with this status and a short page titled
//                               kDownloadRefusalTitle, with "Retry-After: 30" for 429 and 503
//   content_disposition         the Content-Disposition value sent with a file; "" sends none
//   generated_file_size         also serve kGeneratedFileId ("generated.bin", unlisted): a file of
//                               that many bytes, its first MiB repeated, never held whole
//   rate_per_connection         pace each download answer's body to this many bytes a second,
//                               as share sites throttle free downloads: a body of N bytes takes
//                               at least N / rate seconds from its request (ranges as above)
//   max_connections_per_session at most this many download answers open at once per visitor;
//                               one more gets 503 with a short page titled
//                               kDownloadRefusalTitle, and "Retry-After: cap_retry_after" when
//                               that is set. The visitor is the session cookie's value, or, for
//                               a request without one, its address (so with open_downloads all
//                               cookieless clients on 127.0.0.1 share one cap). An answer counts
//                               from its request until the last byte of its body has been handed
//                               to the socket, or until it ends early (the client went away, a
//                               drop): a client that has read a whole body may ask again at once.
//                               Refused, unknown and unsatisfiable requests do not count.
//
// Listing page layout. A client reads the rows in this order: folder anchors ("<a href=\"REL\">
// LABEL</a> &nbsp;"), then file anchors followed by "&nbsp", then file anchors followed by TAB
// "</td>" CR LF TAB and their size cell; each row's size is the size cell
// (class="td_line">SIZE</td>) that follows its anchor. The page lists folders first, then the
// "&nbsp" files, then the size-cell files, and every row carries exactly one size cell right
// after its anchor, so the n-th size cell in the page also belongs to the n-th row the client
// reads (an older client handed the cells out by position). Folder rows show the size "-". No
// other element of the page uses class="td_line".
//
// Sizes are written in the site's style: "812 B", "4.0 KB", "1.5 MB", "50.0 MB" (1024-based, one
// decimal above bytes).
//
// The demo tree (ids are file IDs; "&nbsp" marks files listed in the "&nbsp" shape, all other
// files use the size-cell shape). Labels are the anchor texts exactly as written in the page;
// the names are the files' real names (file_name()).
//
//   /u/demo                                   (top, raw UTF-8)
//     folders: /u/demo/d/1 "文档"
//              /u/demo/d/2 "Photos &amp; Videos"
//              /u/demo/d/3 "<b>重要</b> Projects"
//              /u/demo/d/4 "空文件夹"                    (empty)
//     files:   10001 "readme.txt"              4096 B     "4.0 KB"   &nbsp   (kSmallFileId)
//              10002 "安装说明.pdf"             245760 B   "240.0 KB" &nbsp
//              10003 "演示视频.mp4"             52428800 B "50.0 MB"          (kLargeFileId)
//              10004 "Tom & Jerry.avi"          1572864 B  "1.5 MB"   label "Tom &amp; Jerry.avi"
//              10005 "新 catalogue.txt"         2000 B     "2.0 KB"   label
//                                               "<font color=\"red\">新</font> catalogue.txt"
//   /u/demo/d/1 "文档"
//     folders: /u/demo/d/5 "2024", /u/demo/d/6 "Archive"
//     files:   10012 "100% 完成.txt"            1234 B     "1.2 KB"   &nbsp
//              10011 "年度报告.docx"            358400 B   "350.0 KB"
//              10013 "notes.md"                 812 B      "812 B"
//   /u/demo/d/5 "2024"
//     folders: /u/demo/d/7 "第一季度"
//     files:   10021 "一月.xlsx"                20480 B    "20.0 KB"
//   /u/demo/d/7 "第一季度"
//     folders: /u/demo/d/8 "深层 &amp; 更深"
//     files:   10031 "summary.txt"              333 B      "333 B"
//   /u/demo/d/8 "深层 & 更深"
//     files:   10041 "最深处.txt"               64 B       "64 B"
//   /u/demo/d/6 "Archive"
//     files:   10051 "old.zip"                  3145728 B  "3.0 MB"
//   /u/demo/d/2 "Photos & Videos"
//     files:   10061 "海边.jpg"                 524288 B   "512.0 KB" &nbsp
//              10062 "sunset.png"               786432 B   "768.0 KB"
//   /u/demo/d/3 "重要 Projects"
//     files:   10071 "plan.txt"                 100 B      "100 B"
//   /u/demo/d/4 "空文件夹"                       (no rows)
//
//   /u/big      5,000 files in the size-cell shape: ID 200001 + i, name "数据_NNNNN.bin" with
//               NNNNN = i + 1 in five digits, size 1024 * (1 + i % 100) bytes, for i = 0..4999.
//   /u/empty    a shared folder with no rows.
//   With test_trees, three more shared folders (files of 100 B or less, all downloadable):
//   /u/tree     50 folders in 3 levels: 7 folders /u/tree/d/B "分支 B", each with 6 folders
//               /u/tree/d/B-L "叶 B-L"; one file in each folder.
//   /u/cycle    folders "甲 a" (/u/cycle/d/a), "坏 broken" (a 404) and "../逃逸" (/u/cycle/d/up);
//               a holds "乙 b" (/u/cycle/d/b), whose folder rows lead back to /u/cycle and to a.
//   /u/hostile  names holding escape sequences, TAB, CR, LF, DEL and a C1 control, in a folder
//               row, file rows and a sub-folder's file, and a file row whose link holds an
//               escape sequence.
//
//   /u/private  not shared: the page carries
//   "该用户还未打开该目录的共享。您目前无法访问他的资源列表". Any other user, and any other
//   sub-folder: 404 with a short page (no rows).
//
// A file's bytes are generated from its ID and offset, so they are the same on every run and
// never held in memory by the server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmarv::standin {

struct StandinOptions {
  int port = 0;                     // 0: an ephemeral port
  std::string fixed_code{};         // non-empty: every captcha shows this code
  bool verbose = false;             // one line a request on stdout: method, path, cookie or not
  bool gif_captcha = false;         // the file page's script asks for GIF captchas instead of PNG
  bool open_downloads = false;      // serve downloads to any visitor (for hand-offs to programs
                                    // that do not share the client's cookies)
  std::size_t max_sessions = 4096;  // the oldest session goes when a new one would pass this
  int session_idle_seconds = 1800;  // a session unused this long expires
  // How long an idle kept-alive connection stays open; stopping waits for the idle ones. The
  // server also waits this long (at least 10 ms) for a new connection's first request, so the
  // tests' sites keep it short but not zero.
  int keep_alive_seconds = 1;
  // How long the site waits before it answers each request, standing in for a distant
  // server (benchmarks measure round trips with it).
  int delay_ms = 0;
  // Also serve the folder trees made for tests and benchmarks (see above).
  bool test_trees = false;
  // Downloads that misbehave (see above).
  int drop_downloads = 0;
  std::uint64_t drop_after_bytes = 0;
  bool ignore_range = false;
  bool html_downloads = false;
  int download_status = 0;                           // 0: none
  std::optional<std::string> content_disposition{};  // nullopt: the file's own
  std::uint64_t generated_file_size = 0;             // 0: no generated file
  // Throttled and capped downloads (see above).
  std::uint64_t rate_per_connection = 0;  // bytes per second; 0: as fast as the socket takes
  int max_connections_per_session = 0;    // 0: no cap
  int cap_retry_after = 0;                // seconds; 0: no Retry-After with the cap's 503
};

// The session cookie's name.
inline constexpr std::string_view kSessionCookie = "PHPSESSID";
// Enough for 3 files over 16 connections each, the pages and probes beside them, and the idle
// connections a client's pool keeps alive.
inline constexpr int kWorkerThreads = 64;

class StandinSite {
 public:
  // Starts serving on 127.0.0.1 (throws std::runtime_error when the port cannot be bound).
  explicit StandinSite(StandinOptions options = {});
  // Stops serving and joins the server thread.
  ~StandinSite();
  StandinSite(const StandinSite&) = delete;
  StandinSite& operator=(const StandinSite&) = delete;

  int port() const;
  std::string base() const;                               // "http://127.0.0.1:PORT"
  std::string share_link(std::string_view user) const;    // base() + "/u/" + user
  std::string file_link(std::string_view file_id) const;  // base() + "/file/" + id
  // base() + "/download/ID/NAME", the name percent-encoded; empty for an unknown ID.
  std::string download_link(std::string_view file_id) const;
  // The latest captcha code of a session (the cookie's value); empty when it has none.
  std::string current_code(std::string_view session) const;
  // How many sessions the site holds now.
  std::size_t session_count() const;
  // How many download answers the visitor with this session cookie (or, for "", the cookieless
  // visitors on 127.0.0.1) has open now; and a wait until it has at most `count` open, false
  // when `limit` passes first.
  int open_downloads(std::string_view session) const;
  bool wait_for_open_downloads(std::string_view session, int count,
                               std::chrono::milliseconds limit) const;
  // How many download answers all visitors together have open now.
  int all_open_downloads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The demo content, fixed and deterministic.
inline constexpr std::string_view kDemoUser = "demo";
inline constexpr std::string_view kPrivateUser = "private";
inline constexpr std::string_view kBigUser = "big";
inline constexpr std::string_view kEmptyUser = "empty";
inline constexpr std::string_view kSmallFileId = "10001";  // readme.txt, 4096 bytes
inline constexpr std::string_view kLargeFileId = "10003";  // 演示视频.mp4, 52428800 bytes
inline constexpr std::string_view kNotSharedNotice =
    "该用户还未打开该目录的共享。您目前无法访问他的资源列表";
inline constexpr std::string_view kWrongCodeMarker = "验证码输入错误";
// The file served with StandinOptions::generated_file_size, and the title of the page that
// html_downloads answers with.
inline constexpr std::string_view kGeneratedFileId = "90000";
inline constexpr std::string_view kGeneratedFileName = "generated.bin";
inline constexpr std::string_view kDownloadPageTitle = "下载页面 - 请稍候";
// The title of the page that download_status answers with.
inline constexpr std::string_view kDownloadRefusalTitle = "暂时无法下载";

// One row of a listing as a client that follows the page's patterns reads it.
struct ListedEntry {
  bool is_folder = false;
  std::string label{};    // the anchor text exactly as written in the page (UTF-8)
  std::string address{};  // folders: the path relative to the base as the page writes it
                          // (percent-encoded); files: the full file address
  std::string size{};     // the size cell's text
  std::string file_id{};  // files only
  int number = 0;         // the row's ID as a client numbers it: by anchor shape, from 1
};

// The rows of the listing page at `folder_path` ("/u/demo", "/u/demo/d/5", ...) in the order a
// client reads them, with file addresses built on `base`; nullopt for a path that is no listing
// (the not-shared and unknown ones).
std::optional<std::vector<ListedEntry>> listed_entries(std::string_view base,
                                                       std::string_view folder_path);

// The exact bytes a download of the file serves; empty for unknown IDs. (The large file makes
// this a 50 MB string: compare in pieces with file_bytes where that matters.)
std::string file_content(std::string_view file_id);
// `length` bytes of the file from `offset` (clipped to the file's end).
std::string file_bytes(std::string_view file_id, std::uint64_t offset, std::size_t length);
std::string file_name(std::string_view file_id);  // UTF-8; empty for unknown IDs
std::optional<std::uint64_t> file_size(std::string_view file_id);
// A byte count in the listing's style ("812 B", "4.0 KB", "50.0 MB").
std::string size_text(std::uint64_t bytes);

}  // namespace quelmarv::standin
