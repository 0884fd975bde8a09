#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "download/download_types.h"

namespace quelmarv {

// How the window and the CLI word a download's figures.

// The status line of a download: "等待下载 NAME" while it waits, "正在下载 NAME 37% 1.2 MB/s 剩余
// 0:35" while it runs (the percentage when the size is known, the time left when it is known and
// something comes), "正在下载 NAME 37% 重试中 0:04" while every connection waits to try again,
// "已暂停 NAME" while paused, "下载完成：PATH" once saved, "WORDS：CAUSE" once failed (as
// download_failure_text words it) and "已取消下载 NAME".
std::string download_status_text(const DownloadProgress& progress);

// What the window, the list and the CLI say of a failed download.
struct DownloadFailureText {
  // The words for its kind: the window's status, the list's state, the CLI's reason.
  std::string words;
  // Beside them: the window's cause pane, the CLI's line after the words.
  std::string cause;
  // The link is refused or a web page came in the file's place: it has to be got again.
  bool link_expired = false;
};

// The link refused (HTTP 401, 403, 404, 410) or a web page in the file's place (no status, or
// 200): "下载地址已失效，请重新获取下载地址", link_expired. Too many requests (429, 503):
// "服务器繁忙，请稍后重试", with the Retry-After the server sent in the cause. Another 5xx:
// "服务器出错（HTTP N）"; another 4xx, or a final status that is no file (204, 304 ...):
// "下载失败（HTTP N）". The network: "网络错误"; the disk: "磁盘错误"; the file changed on the
// server: "文件在下载时被更改". The cause is the failure's message (the status and the page's
// title, the system's reason ...).
DownloadFailureText download_failure_text(const DownloadFailure& failure);

// A byte count for people: "812 B", "1.2 MB" (1024-based, one decimal above bytes).
std::string byte_text(double bytes);
// A speed for people: "812 B/s", "1.2 MB/s", in the units of byte_text.
std::string speed_text(double bytes_per_second);

// A time left as a clock shows it: "0:35", "12:05", "1:02:03".
std::string clock_text(std::chrono::seconds time);
// "剩余 0:35" for a running download whose time left is known and that is receiving; else empty.
std::string time_left_text(const std::optional<std::chrono::seconds>& time_left,
                           double bytes_per_second);

// A download's state in a word: 等待中 (its turn, or a host that refused it for now), 下载中,
// "重试中 0:04" while running with every connection waiting to try again (`retry_in`), 已暂停,
// 已完成, 下载失败, 已取消.
std::string state_words(DownloadState state,
                        const std::optional<std::chrono::seconds>& retry_in = std::nullopt);
// "重试中 0:04": the wait before the next try.
std::string retry_wait_text(std::chrono::seconds wait);
// "4 连接": the transfers a download runs now; empty for none.
std::string connections_text(int connections);

}  // namespace quelmarv
