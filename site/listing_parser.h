#pragma once

#include <string_view>
#include <vector>

#include "site/views.h"
#include "text/pattern_matcher.h"

namespace quelmarv {

// The rows of a listing page: folder anchors, then file anchors of the two file shapes, then
// sizes by position from the size cells.
std::vector<ListingRow> parse_listing(PatternMatcher& matcher, std::string_view page);
// The folder rows alone, sizes empty.
std::vector<ListingRow> parse_folder_rows(PatternMatcher& matcher, std::string_view page);

}  // namespace quelmarv
