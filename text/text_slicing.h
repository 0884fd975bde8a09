#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// Slicing UTF-8 text. Lengths and positions count bytes and are 1-based; -1 means not found.
// A plain byte search cannot start inside a character when the wanted text is valid UTF-8
// (its first byte is never a continuation byte), so no stepping is needed. Only the ASCII
// letters are folded when case is ignored.

// The 1-based byte position of the first occurrence of `wanted` in `text` at or after `start`,
// or -1. An empty `wanted` is found at 1 in any text with something left to scan.
int text_search(std::string_view text, std::string_view wanted,
                std::optional<int> start = std::nullopt, bool ignore_case = false);

// The text between the first `left` (at or after `start`) and the first `right` after it;
// empty when either is missing. "#引号" in a marker stands for a double quote. Ignores ASCII
// letter case unless `case_sensitive`.
std::string text_between(std::string_view text, std::string_view left, std::string_view right,
                         std::optional<int> start = std::nullopt, bool case_sensitive = false);

// The text in front of the first `marker` at or after `start`; empty when it is missing.
// Compares exactly unless `ignore_case` (the opposite default of text_between).
std::string text_before(std::string_view text, std::string_view marker, int start = 1,
                        bool ignore_case = false);

// Every occurrence of `old_text`, found left to right without overlap with exact comparison,
// replaced by `new_text`.
std::string replace_all(std::string_view text, std::string_view old_text,
                        std::string_view new_text);

// ASCII letters compared in any case, every other byte exactly: for schemes, header names and
// other protocol words.
bool equal_any_case(std::string_view a, std::string_view b);
bool starts_with_any_case(std::string_view text, std::string_view prefix);
// The 0-based byte position of the first `wanted` in `text`, or npos; an empty `wanted` is at 0.
std::size_t find_any_case(std::string_view text, std::string_view wanted);

// The same four over GBK text, for bytes that really come in or go out in GBK: the scan steps
// over the second byte of a double-byte character (a byte of 0x80 or above starts one), so a
// match never starts inside one. "#引号" is spelled in GBK in the markers of gbk_text_between.
int gbk_text_search(std::string_view text, std::string_view wanted,
                    std::optional<int> start = std::nullopt, bool ignore_case = false);
GbkText gbk_text_between(std::string_view text, std::string_view left, std::string_view right,
                         std::optional<int> start = std::nullopt, bool case_sensitive = false);
GbkText gbk_text_before(std::string_view text, std::string_view marker, int start = 1,
                        bool ignore_case = false);
GbkText gbk_replace_all(std::string_view text, std::string_view old_text,
                        std::string_view new_text);

// n zero bytes / n ASCII spaces; empty when n <= 0.
Bytes zero_bytes(int n);
std::string space_text(int n);

}  // namespace quelmarv
