#pragma once

#include <string_view>
#include <vector>

#include "site/listing_row.h"
#include "site/views.h"
#include "text/pattern_matcher.h"

namespace quelmarv {

// The rows of a listing page fetched from `page_address`: folder anchors, then file anchors of
// the two file shapes, then sizes by position from the size cells. A folder row's link is its
// anchor's address made full on the page's site; one that leads to another site keeps its
// anchor's text, and opening it is refused. Names and sizes are text as a browser shows them
// (html_text): the anchor's tags removed and its character references decoded.
std::vector<ListingRow> parse_listing(PatternMatcher& matcher, std::string_view page,
                                      std::string_view page_address);
// The folder rows alone, sizes empty.
std::vector<ListingRow> parse_folder_rows(PatternMatcher& matcher, std::string_view page,
                                          std::string_view page_address);

}  // namespace quelmarv
