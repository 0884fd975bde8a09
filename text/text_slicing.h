#pragma once

#include <optional>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// The 1-based byte position of the first occurrence of `wanted` in `text` at or after `start`,
// or -1. The scan steps over the second byte of a double-byte GBK character, so a match never
// starts inside one. With `ignore_case` only the ASCII letters are folded.
int text_search(std::string_view text, std::string_view wanted,
                std::optional<int> start = std::nullopt, bool ignore_case = false);

// The text between the first `left` (at or after `start`) and the first `right` after it;
// empty when either is missing. "#引号" in a marker stands for a double quote. Ignores ASCII
// letter case unless `case_sensitive`.
GbkText text_between(std::string_view text, std::string_view left, std::string_view right,
                     std::optional<int> start = std::nullopt, bool case_sensitive = false);

// The text in front of the first `marker` at or after `start`; empty when it is missing.
// Compares exactly unless `ignore_case` (the opposite default of text_between).
GbkText text_before(std::string_view text, std::string_view marker, int start = 1,
                    bool ignore_case = false);

// Every occurrence of `old_text`, found left to right without overlap with GBK-aware stepping
// and exact comparison, replaced by `new_text`.
GbkText replace_all(std::string_view text, std::string_view old_text, std::string_view new_text);

// n zero bytes / n ASCII spaces; empty when n <= 0.
Bytes zero_bytes(int n);
GbkText space_text(int n);

}  // namespace quelmarv
