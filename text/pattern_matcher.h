#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/text_types.h"

namespace quelmarv {

// Regular expressions over UTF-8 text (PCRE2's 8-bit library in UTF mode, JIT-compiled). Each
// execute replaces the results of the previous run; read them all before the next run.
// Match and group indexes are 1-based; positions are 0-based byte offsets into the subject, -1
// for a match or group that does not exist or took no part. Invalid UTF-8 in the subject never
// fails a run; no match spans such bytes. The syntax is that of a script
// engine's regular expressions; with the default flags case is ignored, ^ and $ match at line
// feeds, and every match is found.
class PatternMatcher {
 public:
  PatternMatcher();
  ~PatternMatcher();
  PatternMatcher(const PatternMatcher& other);
  PatternMatcher& operator=(const PatternMatcher& other);

  // Compiles `pattern` and runs it over `subject`. True when the run produced a match list
  // (an empty one included); false for an invalid pattern (invalid UTF-8 included). "." never
  // matches a line feed.
  bool execute(std::string_view pattern, std::string_view subject, bool case_sensitive = false,
               bool multiline = true, bool global = true);
  // The same over the subject of the last run (an empty one before the first), without
  // copying it again: for several patterns over one page.
  bool execute_on_last_subject(std::string_view pattern, bool case_sensitive = false,
                               bool multiline = true, bool global = true);
  // As execute, without copying `subject`: the results, and the runs of execute_on_last_subject
  // that follow, read the caller's text, which must stay as it is until release_subject() or
  // the next execute. For a long page parsed in one go.
  bool execute_in_place(std::string_view pattern, std::string_view subject,
                        bool case_sensitive = false, bool multiline = true, bool global = true);
  // Forgets the last run when it went over the caller's text (in place): the matcher is then
  // as if it had never run.
  void release_subject();
  void no_op() const {}
  std::string pattern() const;
  // The kept subject with the last pattern's matches replaced ($1 names a group).
  std::string replace(std::string_view replacement = {}) const;
  int match_count() const;
  // `position`, when given, receives the byte offset of the match in the subject.
  std::string match_text(int match, int* position = nullptr) const;
  // Empty for a group that took no part; `position` as for match_text.
  std::string submatch_text(int match, int group, int* position = nullptr) const;
  // The same without a copy: a view into the kept subject, valid until the next run (or until
  // this matcher is assigned or destroyed).
  std::string_view submatch_view(int match, int group, int* position = nullptr) const;
  // Number of groups, read from the first match; 0 without a match.
  int submatch_count() const;

 private:
  struct Run;
  // `subject` null: the last run's subject.
  bool run_over(std::string_view pattern, const std::string_view* subject, bool in_place,
                bool case_sensitive, bool multiline, bool global);
  // Shared by copies and never changed while shared.
  std::shared_ptr<Run> run_;
};

}  // namespace quelmarv
