#pragma once

#include <string_view>

namespace quelmarv {

// The texts the windows show, UTF-8. A test pins the captions, labels, column titles and menu
// items byte for byte. "%1" and "%2" stand for what QString::arg puts in.

// The main window.
inline constexpr std::string_view kTextMainCaption = "Quelmarv2.0 - 免去广告的烦恼";
inline constexpr std::string_view kTextLinkLabel = "链接地址URL：";
inline constexpr std::string_view kTextParseButton = "解析地址";
inline constexpr std::string_view kTextGoUpButton = "↑返回上级";
inline constexpr std::string_view kTextSiteLink = "访问分享网站";
inline constexpr std::string_view kTextCopyNameItem = "复制资源名称";
inline constexpr std::string_view kTextCopyLinkItem = "复制资源链接";
inline constexpr std::string_view kTextBatchItem = "批量获取下载地址";
inline constexpr std::string_view kTextWatchClipboardItem = "监视剪贴板";
inline constexpr std::string_view kTextMenuButton = "菜单";
inline constexpr std::string_view kTextColumnId = "ID";
inline constexpr std::string_view kTextColumnName = "资源名称";
inline constexpr std::string_view kTextColumnLink = "资源链接";
inline constexpr std::string_view kTextColumnSize = "资源大小";
inline constexpr std::string_view kTextColumnFlag = "备注";
inline constexpr std::string_view kTextStatusLabel = "状态";
// A folder's whole tree in the list: the menu item, the list's extra column, and the parse
// button's hint while a tree is walked.
inline constexpr std::string_view kTextExpandItem = "展开全部子文件夹";
inline constexpr std::string_view kTextColumnFolder = "所在文件夹";
inline constexpr std::string_view kTextCancelExpandHint = "再按一次取消展开";
// Links from outside the link box (the command line, a drop, another start of the program)
// that are not the site's: the first one refused, and how many were.
inline constexpr std::string_view kTextNotSiteLink = "不是共享站点的链接：%1";
inline constexpr std::string_view kTextNotSiteLinks = "不是共享站点的链接：%1 等 %2 项";
inline constexpr std::string_view kTextTooManyLinks = "一次最多打开 %1 个链接，其余 %2 个未打开";

// The tray icon: the menu button's item that turns it on, why it cannot be, its own menu, and
// the notices on the desktop.
inline constexpr std::string_view kTextTrayItem = "关闭窗口时隐藏到系统托盘";
inline constexpr std::string_view kTextNoTray = "桌面没有系统托盘，无法隐藏到托盘";
inline constexpr std::string_view kTextTrayShowItem = "显示窗口";
inline constexpr std::string_view kTextTrayQuitItem = "退出";
inline constexpr std::string_view kTextStillRunning = "Quelmarv 仍在运行，可从托盘图标的菜单退出";
inline constexpr std::string_view kTextLinkTaken = "已取得链接：%1";
inline constexpr std::string_view kTextDownloadEnded = "下载完成：%1";
inline constexpr std::string_view kTextDownloadNotEnded = "下载失败：%1";

// The speed limit of all downloads together: the menu button's item and its dialog, in KiB/s.
inline constexpr std::string_view kTextSpeedLimitItem = "限速…";
inline constexpr std::string_view kTextSpeedLimitCaption = "限速";
inline constexpr std::string_view kTextSpeedLimitLabel = "所有下载合计的最高速度（0 为不限速）：";
inline constexpr std::string_view kTextSpeedLimitUnit = " KiB/s";
inline constexpr std::string_view kTextNoSpeedLimit = "不限速";
inline constexpr std::string_view kTextOkButton = "确定";
inline constexpr std::string_view kTextCancelButton = "取消";
// What logind shows for the lock that keeps the computer awake while downloads run.
inline constexpr std::string_view kTextSleepLockReason = "正在下载文件";

// The download window.
inline constexpr std::string_view kTextDownloadCaption = "获取下载地址";
inline constexpr std::string_view kTextCodeGroup = "验证码";
inline constexpr std::string_view kTextLinksGroup = "下载地址";
inline constexpr std::string_view kTextPictureHint = "点击更换验证码";
inline constexpr std::string_view kTextCodeLabel = "验证码:";
inline constexpr std::string_view kTextGetAddressButton = "获取地址";
inline constexpr std::string_view kTextCopyButton = "复制地址";
inline constexpr std::string_view kTextEmbeddedButton = "本地下载";
inline constexpr std::string_view kTextThunderButton = "迅雷下载";
inline constexpr std::string_view kTextBrowserButton = "浏览器下载";
// Queue mode: go on without the current file (one the site keeps refusing every code for).
inline constexpr std::string_view kTextSkipFileButton = "跳过此文件";
inline constexpr std::string_view kTextIdLabel = "链接ID:";
// The queue's table in the download window.
inline constexpr std::string_view kTextQueueColumnName = "资源名称";
inline constexpr std::string_view kTextQueueColumnState = "状态";
inline constexpr std::string_view kTextQueueColumnLink = "本地地址";
inline constexpr std::string_view kTextQueueColumnProgress = "下载进度";
// The usage note: this, the site base address, then the tail.
inline constexpr std::string_view kTextUsageHead = "使用说明:";
inline constexpr std::string_view kTextUsageTail = "\r\n/file/xxxxx,其中xxxxx为链接ID";

// The download list (下载列表): its title, its columns, its actions, the states of its rows.
inline constexpr std::string_view kTextDownloadListTitle = "下载列表";
inline constexpr std::string_view kTextListColumnName = "文件名";
inline constexpr std::string_view kTextListColumnSize = "大小";
inline constexpr std::string_view kTextListColumnProgress = "进度";
inline constexpr std::string_view kTextListColumnSpeed = "速度";
inline constexpr std::string_view kTextListColumnConnections = "连接";
inline constexpr std::string_view kTextListColumnState = "状态";
inline constexpr std::string_view kTextOpenFolderAction = "打开文件夹";
inline constexpr std::string_view kTextCancelAction = "取消";
inline constexpr std::string_view kTextRetryAction = "重试";
inline constexpr std::string_view kTextRemoveAction = "从列表中移除";
inline constexpr std::string_view kTextPauseAction = "暂停";
inline constexpr std::string_view kTextResumeAction = "继续";
inline constexpr std::string_view kTextPauseAllAction = "全部暂停";
inline constexpr std::string_view kTextResumeAllAction = "全部继续";
// In front of the state of a download that aria2 runs.
inline constexpr std::string_view kTextStateAria2Prefix = "aria2 ";
// Closing the main window while downloads of Quelmarv's own run.
inline constexpr std::string_view kTextCancelDownloadsQuestion =
    "还有 %1 个下载正在进行。退出将取消这些下载，确定要退出吗？";
inline constexpr std::string_view kTextCancelDownloadsCaption = "退出";

}  // namespace quelmarv
