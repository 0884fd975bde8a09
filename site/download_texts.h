#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "download/download_types.h"

namespace quelmarv {

// How the window and the CLI word a download's figures.

// The status line of a download, as the window and the list show it: "等待下载 NAME" while it
// waits, "正在下载 NAME 37% 1.2 MB/s 剩余 0:35" while it runs (the percentage when the size is
// known, the time left when it is known and something comes), "下载完成：PATH" once saved,
// "下载失败：CAUSE" and "已取消下载 NAME".
std::string download_status_text(const DownloadProgress& progress);

// A speed for people: "812 B/s", "1.2 MB/s" (1024-based, one decimal above bytes).
std::string speed_text(double bytes_per_second);

// A time left as a clock shows it: "0:35", "12:05", "1:02:03".
std::string clock_text(std::chrono::seconds time);
// "剩余 0:35" for a running download whose time left is known and that is receiving; else empty.
std::string time_left_text(const std::optional<std::chrono::seconds>& time_left,
                           double bytes_per_second);

}  // namespace quelmarv
