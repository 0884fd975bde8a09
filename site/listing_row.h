#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quelmarv {

// One row of the resource list: the five columns in order (ID, name, link, size, folder flag).
// They are kept in one string, so that a row costs one allocation and 48 bytes: a big listing
// holds tens of thousands of rows.
class ListingRow {
 public:
  ListingRow() = default;
  ListingRow(std::string_view id, std::string_view name, std::string_view link,
             std::string_view size, std::string_view folder_flag);

  std::string_view id() const { return column(0); }
  std::string_view name() const { return column(1); }
  std::string_view link() const { return column(2); }
  std::string_view size() const { return column(3); }
  std::string_view folder_flag() const { return column(4); }  // "1" folder, "0" file
  bool is_folder() const { return folder_flag() == "1"; }

  // The same row under another ID.
  ListingRow with_id(std::string_view id) const;

  bool operator==(const ListingRow&) const = default;

 private:
  friend class ListingRowBuilder;
  std::string_view column(std::size_t k) const {
    const std::uint32_t start = k == 0 ? 0 : ends_[k - 1];
    const std::uint32_t end =
        k < ends_.size() ? ends_[k] : static_cast<std::uint32_t>(text_.size());
    return std::string_view(text_).substr(start, end - start);
  }

  std::string text_;
  // Where the ID, name, link and size end in text_; the folder flag runs to its end.
  std::array<std::uint32_t, 4> ends_{};
};

// Writes a row's columns in order straight into the row's one string, so that a column made
// by a decoder (a name as text) needs no string of its own.
class ListingRowBuilder {
 public:
  explicit ListingRowBuilder(std::size_t expected_size) { row_.text_.reserve(expected_size); }
  // The row's string: append the column being written to it.
  std::string& text() { return row_.text_; }
  // Ends the column being written: the ID, the name, the link, then the size; the folder flag
  // is what follows.
  void end_column() {
    if (next_ < row_.ends_.size())
      row_.ends_[next_++] = static_cast<std::uint32_t>(row_.text_.size());
  }
  ListingRow finish() && {
    while (next_ < row_.ends_.size()) end_column();
    return std::move(row_);
  }

 private:
  ListingRow row_;
  std::size_t next_ = 0;
};

}  // namespace quelmarv
