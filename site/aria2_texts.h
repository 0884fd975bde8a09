#pragma once

#include <string>
#include <string_view>

#include "site/aria2_agent.h"

namespace quelmarv {

// How the window and the CLI word aria2's results: aria2_agent reports kinds and figures.

// Why a call did not go through, in a few words: the CLI's reason ("aria2 未运行").
std::string_view aria2_problem_words(Aria2Problem problem);

// The window's line for a call that did not go through: the words with the figures that name
// it ("aria2 未运行：RPC（connection refused）", "aria2 拒绝：MESSAGE", "aria2 的答复无法识别（HTTP
// 404）").
std::string aria2_failure_text(Aria2Problem problem, const std::optional<FetchFailure>& failure);

// The status line of a call: "已添加到 aria2 GID" (and the same for remove, pause and unpause),
// or why it did not go through.
std::string aria2_result_text(const Aria2Result& result);

// The status bar's text for a progress query: the percentage (when the size is known) and the
// speed while the task runs, "下载完成：PATH" once it is complete, aria2's error when it failed,
// and the reason when aria2 could not be asked.
std::string aria2_progress_text(const Aria2StatusAnswer& answer);

}  // namespace quelmarv
