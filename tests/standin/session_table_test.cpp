#include "tools/standin-site/session_table.h"

#include <gtest/gtest.h>

namespace quelmarv::standin {
namespace {

using std::chrono::minutes;

TEST(StandinSessions, IdleSessionsExpireAndUsedOnesStay) {
  SessionTable::Clock::time_point now{};
  SessionTable table(100, minutes(30), [&now] { return now; });
  const auto idle = table.ensure("", [](SessionState& s) { s.code = "AAAA"; });
  const auto used = table.ensure("", [](SessionState& s) { s.code = "BBBB"; });
  ASSERT_TRUE(idle.is_new);
  ASSERT_NE(idle.id, used.id);

  now += minutes(20);
  EXPECT_TRUE(table.with_session(used.id, {}));  // used: its idle time starts again
  now += minutes(20);
  EXPECT_FALSE(table.with_session(idle.id, {}));
  std::string code;
  EXPECT_TRUE(table.with_session(used.id, [&](SessionState& s) { code = s.code; }));
  EXPECT_EQ(code, "BBBB");

  // A cookie naming an expired session gets a new session, not the old state.
  const auto again = table.ensure(idle.id);
  EXPECT_TRUE(again.is_new);
  EXPECT_NE(again.id, idle.id);
  EXPECT_EQ(table.size(), 2U);

  now += minutes(31);
  table.ensure("");  // a new session clears the expired ones out
  EXPECT_EQ(table.size(), 1U);
}

}  // namespace
}  // namespace quelmarv::standin
