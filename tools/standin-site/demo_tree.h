#pragma once

// The stand-in site's fixed content: users, folders and files, and the listing pages built from
// them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelmarv::standin {

// How a file's anchor ends in a listing: followed by "&nbsp" on its own line, or by TAB "</td>"
// CR LF TAB and its size cell.
enum class AnchorShape { kNbsp, kSizeCell };

struct DemoFile {
  std::string id{};
  std::string name{};   // the real name (UTF-8)
  std::string label{};  // the anchor text as the listing writes it
  std::uint64_t size = 0;
  AnchorShape shape = AnchorShape::kSizeCell;
};

struct FolderLink {
  std::string path{};  // relative to the base
  std::string label{};
};

struct DemoFolder {
  std::string path{};
  std::string title{};  // plain text for the page's <title>
  bool is_shared = true;
  bool is_top = true;  // top pages are sent as raw UTF-8, sub-folder pages percent-escaped
  std::vector<FolderLink> folders{};
  std::vector<const DemoFile*> files{};  // in page order
  // Table rows written after the files exactly as given, "{BASE}" replaced by the base address
  // (rows no builder would write: a link holding control bytes).
  std::string raw_rows{};
};

const DemoFile* find_file(std::string_view id);
const DemoFolder* find_folder(std::string_view path);
// The folder trees served only with StandinOptions::test_trees (see standin_site.h).
const DemoFolder* find_test_folder(std::string_view path);

// The listing page of a shared folder (UTF-8, CR LF), file addresses built on `base`.
std::string listing_page(const DemoFolder& folder, std::string_view base);
// The page of a folder whose owner has not shared it.
std::string not_shared_page();

// Writes `length` bytes of the file's content from `offset`; the caller keeps within its size.
void generate_file_bytes(const DemoFile& file, std::uint64_t offset, char* out, std::size_t length);

// Every non-ASCII byte and every "%" as a %XX escape; the rest unchanged.
std::string percent_escape_non_ascii(std::string_view text);
// An address path as a page writes it: bytes beyond ASCII, blanks, control bytes, "%" and
// double quotes as %XX escapes.
std::string percent_escape_path(std::string_view text);
// Every byte but the unreserved ASCII ones (letters, digits, "-", ".", "_", "~") as %XX, for
// names in addresses and in Content-Disposition's filename*.
std::string percent_escape_all(std::string_view text);
// "&", "<", ">" and double quotes as entities.
std::string html_escape(std::string_view text);

}  // namespace quelmarv::standin
