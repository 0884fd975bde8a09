// parse_listing over arbitrary bytes: never a crash, and every row keeps the listing's shape.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "site/listing_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quelmarv::PatternMatcher matcher;
  static constexpr std::string_view kPage = "http://127.0.0.1:8970/u/demo";
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto rows = quelmarv::parse_listing(matcher, page, kPage);
  int expected_id = 0;
  for (const quelmarv::ListingRow& row : rows) {
    const bool is_folder = row.is_folder();
    if (!is_folder && row.folder_flag() != "0") __builtin_trap();
    if (row.id().empty() || row.id().front() == '0') __builtin_trap();
    // Numbers run on within a shape and restart at 1 with the next one.
    const int id = std::stoi(std::string(row.id()));
    if (id != expected_id + 1 && id != 1) __builtin_trap();
    expected_id = id;
  }
  if (quelmarv::parse_folder_rows(matcher, page, kPage).size() > rows.size()) __builtin_trap();
  return 0;
}
