#include "text/pattern_matcher.h"

#include <pcre2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

constexpr size_t kJitStackStart = size_t{32} * 1024;
constexpr size_t kJitStackMax = size_t{8} * 1024 * 1024;

// The syntax the site's patterns are written in is that of a script engine's regular
// expressions: "." stops only at a line feed, ^ and $ see line breaks in multi-line mode,
// \uXXXX names a character, and a reference to a group that has not matched matches nothing.
// Pages are UTF-8 as they come; a stray invalid byte in one must not stop the run, so invalid
// sequences are allowed in the subject (no match takes them in).
uint32_t compile_options(bool case_sensitive, bool multiline) {
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX |
                     PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  return options;
}

CodePtr compile(std::string_view pattern, uint32_t options) {
  CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) return nullptr;
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                             &error, &error_offset, context.get()));
  return code;
}

// What one thread needs to run a pattern. A parse runs the same few patterns over and over, so
// each thread keeps its last few compiled patterns (JIT compiling costs more than a small page).
struct CompiledPattern {
  std::string pattern;
  uint32_t options = 0;
  CodePtr code;
  MatchDataPtr match_data;
  // JIT-compiled: runs through pcre2_jit_match, which skips the checks pcre2_match makes on
  // every call (the options never change). Otherwise the interpreter runs.
  bool is_jit = false;
};

struct ThreadMatcher {
  static constexpr size_t kKeptPatterns = 8;
  std::vector<CompiledPattern> recent;  // most recently used first
  MatchContextPtr context{pcre2_match_context_create(nullptr)};
  JitStackPtr jit_stack{pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)};

  ThreadMatcher() {
    if (context && jit_stack) pcre2_jit_stack_assign(context.get(), nullptr, jit_stack.get());
  }

  // The compiled pattern, or null for an invalid one.
  const CompiledPattern* find_or_compile(std::string_view pattern, uint32_t options) {
    const auto hit = std::find_if(recent.begin(), recent.end(), [&](const CompiledPattern& c) {
      return c.options == options && c.pattern == pattern;
    });
    if (hit != recent.end()) {
      std::rotate(recent.begin(), hit, hit + 1);
      return &recent.front();
    }
    CodePtr code = compile(pattern, options);
    if (!code) return nullptr;
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) return nullptr;
    const bool is_jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    if (recent.size() == kKeptPatterns) recent.pop_back();
    recent.insert(recent.begin(), CompiledPattern{.pattern = std::string(pattern),
                                                  .options = options,
                                                  .code = std::move(code),
                                                  .match_data = std::move(data),
                                                  .is_jit = is_jit});
    return &recent.front();
  }
};

// The length of the UTF-8 character that starts at `at`, or 1 for a byte that starts none.
size_t character_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  if (at + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

// One run's results. Copies of a matcher share them; they are never changed while shared.
struct PatternMatcher::Run {
  std::string pattern;
  std::string kept_text;
  // What the run went over: kept_text, or the caller's text for a run in place.
  std::string_view subject;
  bool in_place = false;
  bool has_match_list = false;
  int groups = 0;
  int match_count = 0;
  // Per match, (groups + 1) pairs of byte offsets into kept_text: the whole match, then each
  // group; -1 for a group that took no part.
  std::vector<int> bounds;

  // Empties the run, keeping the memory of its texts and lists, and the subject itself when
  // asked.
  void reset(bool keep_subject) {
    pattern.clear();
    if (!keep_subject) {
      kept_text.clear();
      subject = {};
      in_place = false;
    }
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

  std::string_view view_of(const int* bounds_pair, int* position) const {
    if (bounds_pair == nullptr || bounds_pair[0] < 0) {
      if (position != nullptr) *position = -1;
      return {};
    }
    if (position != nullptr) *position = bounds_pair[0];
    const auto start = static_cast<size_t>(bounds_pair[0]);
    const auto end = static_cast<size_t>(std::max(bounds_pair[0], bounds_pair[1]));
    return subject.substr(start, end - start);
  }

  std::string text_of(const int* bounds_pair, int* position) const {
    return std::string(view_of(bounds_pair, position));
  }
};

PatternMatcher::PatternMatcher() = default;
PatternMatcher::~PatternMatcher() = default;
PatternMatcher::PatternMatcher(const PatternMatcher& other) = default;
PatternMatcher& PatternMatcher::operator=(const PatternMatcher& other) = default;

bool PatternMatcher::execute(std::string_view pattern, std::string_view subject,
                             bool case_sensitive, bool multiline, bool global) {
  return run_over(pattern, &subject, false, case_sensitive, multiline, global);
}

bool PatternMatcher::execute_in_place(std::string_view pattern, std::string_view subject,
                                      bool case_sensitive, bool multiline, bool global) {
  return run_over(pattern, &subject, true, case_sensitive, multiline, global);
}

void PatternMatcher::release_subject() {
  if (!run_ || !run_->in_place) return;
  // A run no copy shares keeps its match list's memory for the next page, up to a bound, so
  // that parsing page after page does not grow the list from nothing each time.
  constexpr std::size_t kKeptBoundsBytes = std::size_t{1} << 20;
  if (run_.use_count() == 1 && run_->bounds.capacity() * sizeof(int) <= kKeptBoundsBytes) {
    run_->reset(false);
  } else {
    run_.reset();
  }
}

bool PatternMatcher::execute_on_last_subject(std::string_view pattern, bool case_sensitive,
                                             bool multiline, bool global) {
  return run_over(pattern, nullptr, false, case_sensitive, multiline, global);
}

bool PatternMatcher::run_over(std::string_view pattern, const std::string_view* subject,
                              bool in_place, bool case_sensitive, bool multiline, bool global) {
  // A run that no copy shares lends its storage to the next one: a page is copied into memory
  // that is already there instead of fresh memory, or not copied at all when it stays.
  std::shared_ptr<Run> run;
  if (run_ && run_.use_count() == 1) {
    run = std::move(run_);
    run->reset(subject == nullptr);
  } else {
    run = std::make_shared<Run>();
    if (subject == nullptr && run_) {
      run->in_place = run_->in_place;
      if (run->in_place) {
        run->subject = run_->subject;
      } else {
        run->kept_text = run_->kept_text;
      }
    }
  }
  run->pattern.assign(pattern);
  if (subject != nullptr) {
    run->in_place = in_place;
    if (in_place) {
      run->kept_text.clear();
      run->subject = *subject;
    } else {
      run->kept_text.assign(*subject);
    }
  }
  if (!run->in_place) run->subject = run->kept_text;
  run_ = run;

  thread_local ThreadMatcher thread_matcher;
  const CompiledPattern* compiled =
      thread_matcher.find_or_compile(pattern, compile_options(case_sensitive, multiline));
  if (compiled == nullptr || !thread_matcher.context) return false;
  pcre2_code* const code = compiled->code.get();
  pcre2_match_data* const match_data = compiled->match_data.get();
  pcre2_match_context* const match_context = thread_matcher.context.get();
  uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  run->groups = static_cast<int>(capture_count);

  const std::string_view kept = run->subject;
  const auto* subject_bytes = reinterpret_cast<PCRE2_SPTR>(kept.data());
  const size_t length = kept.size();
  const size_t pairs = capture_count + 1;
  size_t start = 0;
  while (start <= length) {
    const int rc =
        compiled->is_jit
            ? pcre2_jit_match(code, subject_bytes, length, start, 0, match_data, match_context)
            : pcre2_match(code, subject_bytes, length, start, 0, match_data, match_context);
    if (rc < 0) break;  // no further match, or the engine's limits: keep what was found
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data);
    const size_t at = run->bounds.size();
    run->bounds.resize(at + 2 * pairs);
    int* out = run->bounds.data() + at;
    for (size_t k = 0; k < pairs; ++k) {
      const bool took_part = static_cast<int>(k) < rc && ovector[2 * k] != PCRE2_UNSET;
      out[2 * k] = took_part ? static_cast<int>(ovector[2 * k]) : -1;
      out[2 * k + 1] = took_part ? static_cast<int>(ovector[2 * k + 1]) : -1;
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
      start = match_end + character_length(kept, match_end);
    }
  }
  run->has_match_list = true;
  return true;
}

std::string PatternMatcher::pattern() const {
  return run_ ? run_->pattern : std::string();
}

// The replacement uses the script engine's syntax: $1 to $99 name groups, $& the match, $` and
// $' the text before and after it, $$ a dollar sign; any other "$" is literal.
std::string PatternMatcher::replace(std::string_view replacement) const {
  if (!run_ || !run_->has_match_list) return {};
  const Run& run = *run_;
  const std::string_view kept = run.subject;
  std::string result;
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
        continue;
      }
      if (next == '$') {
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

std::string PatternMatcher::match_text(int match, int* position) const {
  if (!run_) {
    if (position != nullptr) *position = -1;
    return {};
  }
  return run_->text_of(run_->pair(match, 0), position);
}

std::string PatternMatcher::submatch_text(int match, int group, int* position) const {
  if (!run_ || group < 1) {
    if (position != nullptr) *position = -1;
    return {};
  }
  return run_->text_of(run_->pair(match, group), position);
}

std::string_view PatternMatcher::submatch_view(int match, int group, int* position) const {
  if (!run_ || group < 1) {
    if (position != nullptr) *position = -1;
    return {};
  }
  return run_->view_of(run_->pair(match, group), position);
}

int PatternMatcher::submatch_count() const {
  return run_ && run_->match_count > 0 ? run_->groups : 0;
}

}  // namespace quelmarv
