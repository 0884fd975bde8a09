#pragma once

#include <string_view>

namespace quelmarv {

// The texts the site flows show, UTF-8. A test pins each one byte for byte.

inline constexpr std::string_view kTextParseFailed = "地址解析失败，请重试";
inline constexpr std::string_view kTextParseDone = "地址解析完毕";
inline constexpr std::string_view kTextSubParseDone = "初始地址解析完毕";
inline constexpr std::string_view kTextNotShared =
    "该用户还未打开该目录的共享。您目前无法访问他的资源列表";
inline constexpr std::string_view kTextNotSharedCaption = "提示:";
inline constexpr std::string_view kTextFetchingLink = "正在解析地址.........";
inline constexpr std::string_view kTextFetchingSub = "解析初始地址";
inline constexpr std::string_view kTextDecodingSub = "进行编码转换";
inline constexpr std::string_view kTextInfoCaption = "信息：";
inline constexpr std::string_view kTextCopiedSuffix = "地址复制成功";
inline constexpr std::string_view kTextPreparing = "准备解析地址";
// The site marks a wrong code with this text in its answer page.
inline constexpr std::string_view kTextWrongCodeMarker = "验证码输入错误";
inline constexpr std::string_view kTextWrongCodeMessage = "验证码输入错误或该ID有误";
inline constexpr std::string_view kTextWrongCodeStatus = "您输入的验证码错误";
inline constexpr std::string_view kTextThunderLabel = "迅雷地址:\r\n";
inline constexpr std::string_view kTextLocalLabel = "\r\n\r\n本地地址:\r\n";
inline constexpr std::string_view kTextNoAddress = "没有下载地址,迅雷启动失败";
inline constexpr std::string_view kTextNoAddressCaption = "启动失败";
inline constexpr std::string_view kTextBrowserStarted = "已启动本地下载";
inline constexpr std::string_view kTextLinkCopied = "本地下载地址复制成功";
inline constexpr std::string_view kTextNotWebAddress = "下载地址不是网页地址，已拒绝打开";
// A valid web address that the desktop did not open (no default browser took it).
inline constexpr std::string_view kTextBrowserFailed = "无法用默认浏览器打开下载地址";
// A hand-off button pressed before this window has the file's links.
inline constexpr std::string_view kTextNoLinksYet = "没有下载地址，请先输入验证码获取地址";
// A file link or file row in which no file ID could be found.
inline constexpr std::string_view kTextNoFileId = "链接中没有文件ID";
// A finished download, whoever saved it (Quelmarv itself or aria2): then
// the file's path.
inline constexpr std::string_view kTextDownloadDone = "下载完成：";
// A download of Quelmarv's own: waiting its turn, running, failed (then the cause) and
// cancelled; the file's name follows the first, second and last after a space.
inline constexpr std::string_view kTextOwnDownloadWaiting = "等待下载";
inline constexpr std::string_view kTextOwnDownloadRunning = "正在下载";
inline constexpr std::string_view kTextOwnDownloadFailed = "下载失败：";
inline constexpr std::string_view kTextOwnDownloadCancelled = "已取消下载";
inline constexpr std::string_view kTextOwnDownloadTimeLeft = "剩余";
// Why a download of Quelmarv's own failed (download_failure_text); "{}" stands for the HTTP
// status. The link is refused (401, 403, 404, 410) or a web page came in the file's place: the
// link has to be got again, with a new captcha, in a download window.
inline constexpr std::string_view kTextLinkExpired = "下载地址已失效，请重新获取下载地址";
inline constexpr std::string_view kTextServerBusy = "服务器繁忙，请稍后重试";  // 429, 503
inline constexpr std::string_view kTextServerError = "服务器出错（HTTP {}）";  // another 5xx
// Another 4xx, or a final status that is neither a file nor an error (204, 304 ...).
inline constexpr std::string_view kTextDownloadHttpFailed = "下载失败（HTTP {}）";
inline constexpr std::string_view kTextNetworkError = "网络错误";
inline constexpr std::string_view kTextDiskError = "磁盘错误";
inline constexpr std::string_view kTextFileChanged = "文件在下载时被更改";

// A download's state in a word, as the download list's state column and the CLI's progress
// line show it. 下载失败 stands for a failure that has no words of its own (aria2's).
inline constexpr std::string_view kTextStateWaiting = "等待中";
inline constexpr std::string_view kTextStateRunning = "下载中";
// While every connection of a running download waits to try again; the wait follows ("重试中
// 0:04").
inline constexpr std::string_view kTextStateRetrying = "重试中";
// A download the user paused (also the window's status, before the file's name).
inline constexpr std::string_view kTextStatePaused = "已暂停";
inline constexpr std::string_view kTextStateDone = "已完成";
inline constexpr std::string_view kTextStateFailed = "下载失败";
inline constexpr std::string_view kTextStateCancelled = "已取消";
// The transfers a download runs now, after their number: "4 连接".
inline constexpr std::string_view kTextConnections = "连接";

// A folder's whole tree in the main window's list (展开全部子文件夹); "{}" stands for a
// number. The statuses are the first one, then at the end the others that apply, in this order.
inline constexpr std::string_view kTextExpandedFolders = "已展开 {} 个文件夹";
inline constexpr std::string_view kTextExpandedFiles = "，共 {} 个文件";
inline constexpr std::string_view kTextExpandFailed = "，{} 个文件夹打开失败";
inline constexpr std::string_view kTextExpandLeftOut = "，{} 个文件夹超出层数或数量上限，未展开";
inline constexpr std::string_view kTextExpandRowsLeftOut = "，{} 个条目超出数量上限，未列出";
// Put in front when the user stopped the expansion.
inline constexpr std::string_view kTextExpandCancelled = "展开已取消，";

// The state column of the download window's queue of files.
inline constexpr std::string_view kTextQueueWaiting = "等待";
inline constexpr std::string_view kTextQueueCaptcha = "输入验证码";
inline constexpr std::string_view kTextQueueFetching = "获取中";
inline constexpr std::string_view kTextQueueDone = "已获取";
inline constexpr std::string_view kTextQueueFailed = "失败";
inline constexpr std::string_view kTextQueueSkipped = "已跳过";
inline constexpr std::string_view kTextQueueStopped = "已停止";

// aria2's calls (aria2_texts): what a call that went through says, with the task's gid after it,
// and why one did not.
inline constexpr std::string_view kTextAria2Added = "已添加到 aria2 ";
inline constexpr std::string_view kTextAria2Removing = "正在取消 aria2 任务 ";
inline constexpr std::string_view kTextAria2Pausing = "正在暂停 aria2 任务 ";
inline constexpr std::string_view kTextAria2Unpausing = "正在继续 aria2 任务 ";
inline constexpr std::string_view kTextAria2NotRunning = "aria2 未运行";
inline constexpr std::string_view kTextAria2BadRpcAddress = "aria2 的 RPC 地址无效";
inline constexpr std::string_view kTextAria2Refused = "aria2 拒绝";
inline constexpr std::string_view kTextAria2Unrecognised = "aria2 的答复无法识别";
inline constexpr std::string_view kTextAria2LineBreakInAddress =
    "下载地址含有换行、制表符或零字节，未交给 aria2";
inline constexpr std::string_view kTextAria2NotAWebAddress =
    "只有 http、https 和 ftp 地址可以交给 aria2";
inline constexpr std::string_view kTextAria2UserInfo = "下载地址含有用户名或密码，未交给 aria2";
inline constexpr std::string_view kTextAria2LineBreakInCookie =
    "Cookie 含有换行、制表符或零字节，未交给 aria2";
inline constexpr std::string_view kTextAria2BadThunderLink = "迅雷链接无法解码，未交给 aria2";
inline constexpr std::string_view kTextAria2BadGid = "aria2 任务号无效";
// An aria2 task's progress.
inline constexpr std::string_view kTextAria2Active = "下载中：";
inline constexpr std::string_view kTextAria2Waiting = "等待下载";
inline constexpr std::string_view kTextAria2Paused = "已暂停：";
inline constexpr std::string_view kTextAria2Failed = "下载失败：";
inline constexpr std::string_view kTextAria2NoReason = "aria2 未说明原因";
inline constexpr std::string_view kTextAria2ErrorCode = "错误 ";
inline constexpr std::string_view kTextAria2Removed = "下载已取消";

}  // namespace quelmarv
