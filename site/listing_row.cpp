/*
 * Builds a ListingRow from five separate columns through a ListingRowBuilder reserved for their
 * total size, so the row's string is allocated once; with_id copies the other four columns into a
 * new row the same way.
 */
#include "site/listing_row.h"

namespace quelmarv {

ListingRow::ListingRow(std::string_view id, std::string_view name, std::string_view link,
                       std::string_view size, std::string_view folder_flag) {
  ListingRowBuilder builder(id.size() + name.size() + link.size() + size.size() +
                            folder_flag.size());
  for (const std::string_view column : {id, name, link, size}) {
    builder.text().append(column);
    builder.end_column();
  }
  builder.text().append(folder_flag);
  *this = std::move(builder).finish();
}

ListingRow ListingRow::with_id(std::string_view id) const {
  return ListingRow(id, name(), link(), size(), folder_flag());
}

}  // namespace quelmarv
