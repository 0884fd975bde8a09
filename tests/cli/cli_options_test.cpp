// The command line's options that need no process: --limit-rate's RATE as curl and wget spell
// it, and --connections.

#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quelmarv::cli {
namespace {

// Each case pairs an input with the rate parse_rate must return, nullopt meaning the text is
// refused; k, m and g in either case multiply by powers of 1024, so "1.5m" is 1.5 × 1048576 =
// 1572864 = 1536 × 1024.
TEST(CliOptionsTest, RateIsBytesPerSecondWithBinarySuffixes) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> rate;
  } cases[] = {
      {"0", 0},
      {"2048", 2048},
      {"500k", 500 * 1024},
      {"500K", 500 * 1024},
      {"2m", 2 * 1024 * 1024},
      {"2M", 2 * 1024 * 1024},
      {"1g", std::uint64_t{1} << 30},
      {"1.5m", 1536 * 1024},
      {"0.5k", 512},
      {"0.1", 1},  // not nothing: no limit is 0
      {"0k", 0},
      {"007", 7},
      {"", std::nullopt},
      {"k", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1.", std::nullopt},
      {".5k", std::nullopt},
      {"10kb", std::nullopt},
      {"10 k", std::nullopt},
      {" 10", std::nullopt},
      {"10x", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"9007199254740993", std::nullopt},
      {"99999999999g", std::nullopt},
  };
  // The input is printed in quotes so that a failing empty or space-padded case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(parse_rate(c.text), c.rate) << '"' << c.text << '"';
}

TEST(CliOptionsTest, LimitRateAndConnectionsLandInTheOptions) {
  // Both the separate "--connections 8" form and the joined "--limit-rate=1m" form are parsed;
  // "1m" comes out as 1 << 20 = 1048576.
  const auto parsed =
      parse_cli_options({"get", "--save", "--connections", "8", "--limit-rate=1m", "10001"});
  ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed)) << std::get<UsageError>(parsed).message;
  const CliOptions& options = std::get<CliOptions>(parsed);
  EXPECT_EQ(options.connections, 8);
  EXPECT_EQ(options.limit_rate, std::uint64_t{1} << 20);
  EXPECT_EQ(options.targets, std::vector<std::string>{"10001"});

  // Each refused argument list comes with the start of its usage message; 0 and 17 connections are
  // both refused while 8 was accepted above.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--limit-rate", "fast", "get", "--save", "1"}, "--limit-rate wants bytes per second"},
      {{"get", "--save", "--connections", "0", "1"}, "--connections wants a whole number from 1"},
      {{"get", "--save", "--connections", "17", "1"}, "--connections wants a whole number from 1"},
      {{"get", "--aria2", "--connections", "2", "1"}, "--connections goes with --save"},
  };
  for (const auto& c : refused) {
    const auto result = parse_cli_options(c.args);
    // Stops the test at the first list that parses, before std::get on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<UsageError>(result)) << c.message;
    // rfind(prefix, 0) == 0 holds only when the message starts with the prefix, so the message may
    // go on after it.
    EXPECT_EQ(std::get<UsageError>(result).message.rfind(c.message, 0), 0u)
        << std::get<UsageError>(result).message;
  }
}

}  // namespace
}  // namespace quelmarv::cli
