#include "text/pattern_matcher.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "text/encoding.h"
#include "text/unicode_text.h"

namespace quelmarv {

namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, CompileContextFree>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextFree>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataFree>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, JitStackFree>;

constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 8 * 1024 * 1024;

// The syntax the site's patterns are written in is that of a script engine's regular
// expressions: "." stops only at a line feed, ^ and $ see line breaks in multi-line mode,
// \uXXXX names a character, and a reference to a group that has not matched matches nothing.
CodePtr compile(std::u16string_view pattern, bool case_sensitive, bool multiline) {
  CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) return nullptr;
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                             &error, &error_offset, context.get()));
  if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // the interpreter runs otherwise
  return code;
}

// Turns UTF-16 offsets in the matched subject into byte offsets in the GBK subject. For text the
// quick reader took, every unit came from one byte except the listed wide ones, which came from
// two, so a byte offset is the unit offset plus the number of wide units in front of it.
// Otherwise the converter's per-unit offsets are used.
struct SubjectBytes {
  // A unit offset and the number of wide units in front of it.
  struct Cursor {
    size_t unit = 0;
    size_t wide = 0;
  };

  // The position of `unit`, found from `from` when it lies ahead of it: a few steps for the
  // next bound of a match, a binary search for a distant one.
  Cursor walk(Cursor from, size_t unit) const {
    if (unit < from.unit) from = Cursor{};  // a group in front of its match (a look-behind)
    size_t wide = from.wide;
    const size_t steps_end = std::min(wide_units.size(), wide + 8);
    while (wide < steps_end && wide_units[wide] < unit) ++wide;
    if (wide == steps_end && wide < wide_units.size()) {
      wide = static_cast<size_t>(
          std::lower_bound(wide_units.begin() + static_cast<ptrdiff_t>(wide), wide_units.end(),
                           static_cast<uint32_t>(std::min<size_t>(unit, UINT32_MAX))) -
          wide_units.begin());
    }
    return {unit, wide};
  }

  int byte_of(Cursor at) const {
    if (!offsets.empty()) {
      return at.unit < offsets.size() ? static_cast<int>(offsets[at.unit])
                                      : static_cast<int>(text_size);
    }
    return static_cast<int>(std::min(at.unit + at.wide, text_size));
  }

  size_t text_size = 0;
  std::vector<uint32_t> wide_units;
  std::vector<int32_t> offsets;
};

}  // namespace

// One run's results. Copies of a matcher share them; they are never changed while shared.
struct PatternMatcher::Run {
  GbkText pattern;
  GbkText kept_text;
  bool has_match_list = false;
  int groups = 0;
  int match_count = 0;
  // Per match, (groups + 1) pairs of byte offsets into kept_text: the whole match, then each
  // group; -1 for a group that took no part.
  std::vector<int> bounds;

  // Empties the run, keeping the memory of its texts and lists.
  void reset() {
    pattern.clear();
    kept_text.clear();
    has_match_list = false;
    groups = 0;
    match_count = 0;
    bounds.clear();
  }

  // The pair for group `group` (0 = the whole match) of the 1-based match `match`, or null
  // when either index is out of range.
  const int* pair(int match, int group) const {
    if (match < 1 || match > match_count || group < 0 || group > groups) return nullptr;
    const size_t at = (static_cast<size_t>(match - 1) * static_cast<size_t>(groups + 1) +
                       static_cast<size_t>(group)) *
                      2;
    return bounds.data() + at;
  }

  GbkText text_of(const int* bounds_pair, int* position) const {
    if (bounds_pair == nullptr || bounds_pair[0] < 0) {
      if (position != nullptr) *position = -1;
      return {};
    }
    if (position != nullptr) *position = bounds_pair[0];
    const auto start = static_cast<size_t>(bounds_pair[0]);
    const auto end = static_cast<size_t>(std::max(bounds_pair[0], bounds_pair[1]));
    return kept_text.substr(start, end - start);
  }
};

PatternMatcher::PatternMatcher() = default;
PatternMatcher::~PatternMatcher() = default;
PatternMatcher::PatternMatcher(const PatternMatcher& other) = default;
PatternMatcher& PatternMatcher::operator=(const PatternMatcher& other) = default;

bool PatternMatcher::execute(std::string_view pattern, std::string_view subject,
                             bool case_sensitive, bool multiline, bool global) {
  // A run that no copy shares lends its storage to the next one: a page is copied into memory
  // that is already there instead of fresh memory.
  std::shared_ptr<Run> run;
  if (run_ && run_.use_count() == 1) {
    run = std::move(run_);
    run->reset();
  } else {
    run = std::make_shared<Run>();
  }
  run->pattern.assign(pattern);
  run->kept_text.assign(subject);
  run_ = run;

  const CodePtr code = compile(unicode::decode(pattern, kCodePageGbk), case_sensitive, multiline);
  if (!code) return false;
  uint32_t capture_count = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
  run->groups = static_cast<int>(capture_count);

  // The UTF-16 subject is needed only during the run; each thread keeps its buffer for the next
  // run (fresh memory for every page costs more than reading the page).
  thread_local unicode::Utf16Buffer buffer;
  thread_local SubjectBytes bytes_of;
  bytes_of.text_size = run->kept_text.size();
  bytes_of.offsets.clear();
  std::u16string converted;
  std::u16string_view units;
  if (unicode::decode_simple_gbk(subject, buffer, &bytes_of.wide_units)) {
    units = buffer.view();
  } else {
    bytes_of.wide_units.clear();
    converted = unicode::decode(subject, kCodePageGbk, &bytes_of.offsets);
    units = converted;
  }

  const MatchDataPtr match_data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  const MatchContextPtr match_context(pcre2_match_context_create(nullptr));
  const JitStackPtr jit_stack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
  if (!match_data || !match_context) return false;
  if (jit_stack) pcre2_jit_stack_assign(match_context.get(), nullptr, jit_stack.get());

  const auto* subject_units = reinterpret_cast<PCRE2_SPTR>(units.data());
  const size_t length = units.size();
  const size_t pairs = capture_count + 1;
  // The subject comes from the converter, which never writes a lone surrogate, so the UTF
  // check (which would rescan the subject for every match) is left out.
  const uint32_t match_options = PCRE2_NO_UTF_CHECK;
  size_t start = 0;
  SubjectBytes::Cursor cursor;
  while (start <= length) {
    const int rc = pcre2_match(code.get(), subject_units, length, start, match_options,
                               match_data.get(), match_context.get());
    if (rc < 0) break;  // no further match, or the engine's limits: keep what was found
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data.get());
    // Matches come in order: the search for each match start goes on from the previous one,
    // and the bounds of its groups are found from the match start.
    const SubjectBytes::Cursor match_cursor = bytes_of.walk(cursor, ovector[0]);
    cursor = match_cursor;
    for (size_t k = 0; k < pairs; ++k) {
      const bool took_part = static_cast<int>(k) < rc && ovector[2 * k] != PCRE2_UNSET;
      for (size_t end = 0; end < 2; ++end) {
        run->bounds.push_back(
            took_part ? bytes_of.byte_of(bytes_of.walk(match_cursor, ovector[2 * k + end])) : -1);
      }
    }
    ++run->match_count;
    if (!global) break;
    const PCRE2_SIZE match_start = ovector[0];
    const PCRE2_SIZE match_end = ovector[1];
    if (match_end > match_start) {
      start = match_end;
    } else {
      // After an empty match the next search starts one character on, as a script engine's
      // global search does; this also guarantees progress.
      if (match_end >= length) break;
      start = match_end + ((match_end + 1 < length && (units[match_end] & 0xFC00) == 0xD800 &&
                            (units[match_end + 1] & 0xFC00) == 0xDC00)
                               ? 2
                               : 1);
    }
  }
  // Scratch space for an unusually large subject is not kept.
  constexpr size_t kKeptScratchUnits = 8 * 1024 * 1024;
  if (buffer.capacity > kKeptScratchUnits) buffer = {};
  if (bytes_of.offsets.capacity() > kKeptScratchUnits) bytes_of.offsets = {};
  if (bytes_of.wide_units.capacity() > kKeptScratchUnits) bytes_of.wide_units = {};
  run->has_match_list = true;
  return true;
}

GbkText PatternMatcher::pattern() const {
  return run_ ? run_->pattern : GbkText();
}

// The replacement uses the script engine's syntax: $1 to $99 name groups, $& the match, $` and
// $' the text before and after it, $$ a dollar sign; any other "$" is literal.
GbkText PatternMatcher::replace(std::string_view replacement) const {
  if (!run_ || !run_->has_match_list) return {};
  const Run& run = *run_;
  const std::string_view kept = run.kept_text;
  GbkText result;
  result.reserve(kept.size());
  size_t copied = 0;
  for (int match = 1; match <= run.match_count; ++match) {
    const int* whole = run.pair(match, 0);
    const auto match_start = static_cast<size_t>(whole[0]);
    const auto match_end = static_cast<size_t>(std::max(whole[0], whole[1]));
    if (match_start < copied) continue;
    result.append(kept.substr(copied, match_start - copied));
    for (size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      const char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
      if (c != '$' || next == '\0') {
        result.push_back(c);
      } else if (next == '$') {
        result.push_back('$');
        ++i;
      } else if (next == '&') {
        result.append(kept.substr(match_start, match_end - match_start));
        ++i;
      } else if (next == '`') {
        result.append(kept.substr(0, match_start));
        ++i;
      } else if (next == '\'') {
        result.append(kept.substr(match_end));
        ++i;
      } else if (next >= '0' && next <= '9') {
        int group = next - '0';
        size_t used = 1;
        const char second = i + 2 < replacement.size() ? replacement[i + 2] : '\0';
        if (second >= '0' && second <= '9' && group * 10 + (second - '0') <= run.groups) {
          group = group * 10 + (second - '0');
          used = 2;
        }
        if (group >= 1 && group <= run.groups) {
          result.append(run.text_of(run.pair(match, group), nullptr));
          i += used;
        } else {
          result.push_back(c);
        }
      } else {
        result.push_back(c);
      }
    }
    copied = match_end;
  }
  result.append(kept.substr(copied));
  return result;
}

int PatternMatcher::match_count() const {
  return run_ ? run_->match_count : 0;
}

GbkText PatternMatcher::match_text(int match, int* position) const {
  if (!run_) {
    if (position != nullptr) *position = -1;
    return {};
  }
  return run_->text_of(run_->pair(match, 0), position);
}

GbkText PatternMatcher::submatch_text(int match, int group, int* position) const {
  if (!run_ || group < 1) {
    if (position != nullptr) *position = -1;
    return {};
  }
  return run_->text_of(run_->pair(match, group), position);
}

int PatternMatcher::submatch_count() const {
  return run_ && run_->match_count > 0 ? run_->groups : 0;
}

}  // namespace quelmarv
