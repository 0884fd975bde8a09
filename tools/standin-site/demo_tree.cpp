/*
 * Builds the site's fixed content once and renders it as HTML pages. build_tree fills a DemoTree
 * whose files map owns every DemoFile, and folders refer to those files by pointer. The trees
 * served only for tests go into a separate map, so find_folder never sees them. tree() builds the
 * content on first use and keeps it for the life of the program, so the pointers the find
 * functions return stay valid. listing_page and listed_entries walk a folder's rows in the same
 * order, and the escaping helpers shape the addresses and labels.
 */
#include "tools/standin-site/demo_tree.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "text/encoding.h"
#include "tools/standin-site/standin_site.h"

namespace quelmarv::standin {
namespace {

// folders and test_folders are keyed by path, and files by id; the std::less<> comparator allows
// lookups by string_view without building a string.
struct DemoTree {
  std::map<std::string, std::unique_ptr<DemoFile>, std::less<>> files;
  std::map<std::string, DemoFolder, std::less<>> folders;
  std::map<std::string, DemoFolder, std::less<>> test_folders;

  // The pointer is taken before ownership moves into the map. The ids passed by build_tree are all
  // distinct, so every emplace inserts.
  const DemoFile* add_file(DemoFile file) {
    auto owned = std::make_unique<DemoFile>(std::move(file));
    const DemoFile* raw = owned.get();
    files.emplace(raw->id, std::move(owned));
    return raw;
  }

  void add_folder(DemoFolder folder, bool test_tree = false) {
    // Folder rows come first, then the "&nbsp" files, then the size-cell files: the order in
    // which a client reads the rows, so that the size cells line up with them by position.
    std::stable_partition(folder.files.begin(), folder.files.end(),
                          [](const DemoFile* f) { return f->shape == AnchorShape::kNbsp; });
    // The key is copied before the folder is moved, so the path is read while the folder still
    // holds it.
    std::string key = folder.path;
    (test_tree ? test_folders : folders).emplace(std::move(key), std::move(folder));
  }
};

// The label is the escaped name, so "Tom & Jerry.avi" becomes "Tom &amp; Jerry.avi" in the anchor.
DemoFile plain(std::string id, std::string name, std::uint64_t size,
               AnchorShape shape = AnchorShape::kSizeCell) {
  DemoFile file{.id = std::move(id), .name = std::move(name), .size = size, .shape = shape};
  file.label = html_escape(file.name);
  return file;
}

// The name and the label are the same unescaped text, so entities and control bytes reach the page
// exactly as given.
DemoFile labelled(std::string id, const std::string& label, std::uint64_t size) {
  return DemoFile{.id = std::move(id), .name = label, .label = label, .size = size};
}

// 1 + 7 + 7 × 6 = 50 folders and 50 files, with ids 300001 to 300050.
void add_test_trees(DemoTree& tree) {
  // 50 folders in 3 levels: the shared folder, 7 branches, 6 leaves under each; one file each.
  int next_id = 300001;
  // next_id is captured by reference, so each call takes the next id.
  const auto one_file = [&](const std::string& name) {
    return tree.add_file(plain(std::to_string(next_id++), name, 100));
  };
  DemoFolder top{.path = "/u/tree", .title = "tree 的共享", .files = {one_file("根.txt")}};
  for (int branch = 1; branch <= 7; ++branch) {
    const std::string b = std::to_string(branch);
    top.folders.push_back({"/u/tree/d/" + b, "分支 " + b});
    DemoFolder middle{.path = "/u/tree/d/" + b,
                      .title = "分支 " + b,
                      .is_top = false,
                      .files = {one_file("分支 " + b + ".txt")}};
    for (int leaf = 1; leaf <= 6; ++leaf) {
      const std::string l = b + "-" + std::to_string(leaf);
      middle.folders.push_back({"/u/tree/d/" + l, "叶 " + l});
      // Leaves are added before their branch folder, and the order does not matter because each
      // one goes into a map keyed by path.
      tree.add_folder({.path = "/u/tree/d/" + l,
                       .title = "叶 " + l,
                       .is_top = false,
                       .files = {one_file("叶 " + l + ".txt")}},
                      true);
    }
    // The branch is moved in only after its six leaf links have been appended.
    tree.add_folder(std::move(middle), true);
  }
  tree.add_folder(std::move(top), true);

  // A cycle (b links back to the shared folder and to a), a missing folder (404) and a folder
  // whose name would climb out of a download folder.
  tree.add_folder({.path = "/u/cycle",
                   .title = "cycle 的共享",
                   .folders = {{"/u/cycle/d/a", "甲 a"},
                               {"/u/cycle/d/broken", "坏 broken"},
                               {"/u/cycle/d/up", "..&#47;逃逸"}},
                   .files = {tree.add_file(plain("310001", "top.txt", 64))}},
                  true);
  // a links to b, and b links back to both a and the shared folder, which closes the cycle.
  tree.add_folder({.path = "/u/cycle/d/a",
                   .title = "甲 a",
                   .is_top = false,
                   .folders = {{"/u/cycle/d/b", "乙 b"}},
                   .files = {tree.add_file(plain("310002", "a.txt", 96))}},
                  true);
  tree.add_folder({.path = "/u/cycle/d/b",
                   .title = "乙 b",
                   .is_top = false,
                   .folders = {{"/u/cycle", "回到顶层"}, {"/u/cycle/d/a", "回到甲"}},
                   .files = {tree.add_file(plain("310003", "b.txt", 128))}},
                  true);
  tree.add_folder({.path = "/u/cycle/d/up",
                   .title = "逃逸",
                   .is_top = false,
                   .files = {tree.add_file(plain("310004", "escaped.txt", 32))}},
                  true);

  // Names that a terminal would obey: escape sequences (title, screen clear, clipboard), TAB,
  // CR, LF, DEL and a C1 control, and a file link holding an escape sequence.
  tree.add_folder(
      {.path = "/u/hostile",
       .title = "hostile 的共享",
       .folders = {{"/u/hostile/d/1", "&#27;]0;pwned&#7;目录"}},
       .files = {tree.add_file(labelled("320001", "tab&#9;name.txt", 10)),
                 tree.add_file(labelled("320003", "cr&#13;lf&#10;name.txt", 10)),
                 tree.add_file(labelled("320004",
                                        "\x1b[2J\x1b]52;c;SGk=\x07"
                                        "clip.txt",
                                        10)),
                 tree.add_file(labelled("320005",
                                        "del\x7f c1\xc2\x9b"
                                        "31m.txt",
                                        10))},
       .raw_rows = "<tr>\r\n\t<td class=\"td_name\"><a href=\"{BASE}/file/320006\x1b]0;x\x07\" "
                   "target=\"_blank\">evil-link.txt</a>\t</td>\r\n\t<td align=\"center\" "
                   "class=\"td_line\">10 B</td>\r\n</tr>\r\n"},
      true);
  // The link to this folder carries the escape sequence, while its own title is plain.
  tree.add_folder({.path = "/u/hostile/d/1",
                   .title = "pwned",
                   .is_top = false,
                   .files = {tree.add_file(labelled("320002", "in&#10;ner.txt", 10))}},
                  true);
}

DemoTree build_tree() {
  DemoTree tree;
  constexpr auto kNbsp = AnchorShape::kNbsp;

  const auto* readme = tree.add_file(plain("10001", "readme.txt", 4096, kNbsp));
  const auto* manual = tree.add_file(plain("10002", "安装说明.pdf", 245760, kNbsp));
  const auto* video = tree.add_file(plain("10003", "演示视频.mp4", 52428800));
  const auto* cartoon = tree.add_file(plain("10004", "Tom & Jerry.avi", 1572864));
  // The label gets markup the name lacks, so the anchor text holds a tag that a client must strip.
  DemoFile catalogue = plain("10005", "新 catalogue.txt", 2000);
  catalogue.label = "<font color=\"red\">新</font> catalogue.txt";
  const auto* fresh = tree.add_file(std::move(catalogue));
  tree.add_folder({.path = "/u/demo",
                   .title = "demo 的共享",
                   .folders = {{"/u/demo/d/1", "文档"},
                               {"/u/demo/d/2", "Photos &amp; Videos"},
                               {"/u/demo/d/3", "<b>重要</b> Projects"},
                               {"/u/demo/d/4", "空文件夹"},
                               {"/u/demo/d/폴더 ✓", "폴더 ✓"}},
                   .files = {readme, manual, video, cartoon, fresh}});

  // Names that GBK cannot write, in a folder whose address holds them too.
  const auto* unicode_pdf = tree.add_file(plain("10081", "Ünïcödé.pdf", 90112));
  // A "&nbsp" file among size-cell files checks that the partition in add_folder moves it first.
  const auto* emoji_clip = tree.add_file(plain("10082", "🎬 clip.mp4", 7340032, kNbsp));
  tree.add_folder({.path = "/u/demo/d/폴더 ✓",
                   .title = "폴더 ✓",
                   .is_top = false,
                   .files = {unicode_pdf, emoji_clip}});

  const auto* report = tree.add_file(plain("10011", "年度报告.docx", 358400));
  const auto* done = tree.add_file(plain("10012", "100% 完成.txt", 1234, kNbsp));
  const auto* notes = tree.add_file(plain("10013", "notes.md", 812));
  tree.add_folder({.path = "/u/demo/d/1",
                   .title = "文档",
                   .is_top = false,
                   .folders = {{"/u/demo/d/5", "2024"}, {"/u/demo/d/6", "Archive"}},
                   .files = {report, done, notes}});

  const auto* january = tree.add_file(plain("10021", "一月.xlsx", 20480));
  tree.add_folder({.path = "/u/demo/d/5",
                   .title = "2024",
                   .is_top = false,
                   .folders = {{"/u/demo/d/7", "第一季度"}},
                   .files = {january}});

  const auto* summary = tree.add_file(plain("10031", "summary.txt", 333));
  tree.add_folder({.path = "/u/demo/d/7",
                   .title = "第一季度",
                   .is_top = false,
                   .folders = {{"/u/demo/d/8", "深层 &amp; 更深"}},
                   .files = {summary}});

  const auto* deepest = tree.add_file(plain("10041", "最深处.txt", 64));
  // The title stays plain text because append_page_head escapes it, while the link label above is
  // already escaped because labels go into the page as written.
  tree.add_folder(
      {.path = "/u/demo/d/8", .title = "深层 & 更深", .is_top = false, .files = {deepest}});

  const auto* old = tree.add_file(plain("10051", "old.zip", 3145728));
  tree.add_folder({.path = "/u/demo/d/6", .title = "Archive", .is_top = false, .files = {old}});

  const auto* beach = tree.add_file(plain("10061", "海边.jpg", 524288, kNbsp));
  const auto* sunset = tree.add_file(plain("10062", "sunset.png", 786432));
  tree.add_folder({.path = "/u/demo/d/2",
                   .title = "Photos & Videos",
                   .is_top = false,
                   .files = {beach, sunset}});

  const auto* plan = tree.add_file(plain("10071", "plan.txt", 100));
  tree.add_folder(
      {.path = "/u/demo/d/3", .title = "重要 Projects", .is_top = false, .files = {plan}});

  tree.add_folder({.path = "/u/demo/d/4", .title = "空文件夹", .is_top = false});

  // 5000 files with ids 200001 to 205000 and names "数据_00001.bin" to "数据_05000.bin"; their sizes
  // cycle from 1 KB to 100 KB in steps of 1 KB.
  DemoFolder big{.path = "/u/big", .title = "big 的共享"};
  big.files.reserve(5000);
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    // The name needs 16 bytes of UTF-8 plus the terminator, which fits in 32.
    std::snprintf(name, sizeof name, "数据_%05d.bin", i + 1);
    big.files.push_back(tree.add_file(
        plain(std::to_string(200001 + i), name, 1024 * static_cast<std::uint64_t>(1 + i % 100))));
  }
  tree.add_folder(std::move(big));

  tree.add_folder({.path = "/u/empty", .title = "empty 的共享"});
  // An unshared folder is found by find_folder, but listed_entries returns nullopt for it.
  tree.add_folder({.path = "/u/private", .title = "private 的共享", .is_shared = false});
  add_test_trees(tree);
  return tree;
}

const DemoTree& tree() {
  // A function-local static is initialised once, and that initialisation is thread-safe, so
  // concurrent first calls build a single tree.
  static const DemoTree kTree = build_tree();
  return kTree;
}

void append_page_head(std::string& page, std::string_view title) {
  page += "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>";
  // Only the title is escaped here; labels and raw rows are written as stored.
  page += html_escape(title);
  page += "</title>\r\n</head>\r\n<body>\r\n";
}

void append_size_cell(std::string& page, std::string_view size) {
  page += "\t<td align=\"center\" class=\"td_line\">";
  page += size;
  page += "</td>\r\n";
}

}  // namespace

const DemoFile* find_file(std::string_view id) {
  const auto& files = tree().files;
  auto it = files.find(id);
  return it == files.end() ? nullptr : it->second.get();
}

const DemoFolder* find_test_folder(std::string_view path) {
  const auto& folders = tree().test_folders;
  auto it = folders.find(path);
  return it == folders.end() ? nullptr : &it->second;
}

const DemoFolder* find_folder(std::string_view path) {
  const auto& folders = tree().folders;
  auto it = folders.find(path);
  return it == folders.end() ? nullptr : &it->second;
}

std::string listing_page(const DemoFolder& folder, std::string_view base) {
  std::string page;
  // A rough size of 256 bytes per row, to limit reallocation on the 5000-row folder.
  page.reserve(256 + 256 * (folder.folders.size() + folder.files.size()));
  append_page_head(page, folder.title);
  page += "<table class=\"listing\" width=\"100%\">\r\n";
  page += "<tr><th class=\"td_head\">文件名</th><th class=\"td_head\">大小</th></tr>\r\n";
  // One row a line pair: the anchor cell, then exactly one size cell. Folder anchors end in
  // "</a> &nbsp;"; "&nbsp" files carry a note after the anchor on the same line; size-cell files
  // end in TAB "</td>" and their cell follows on the next line after a TAB.
  for (const auto& sub : folder.folders) {
    page += "<tr>\r\n\t<td class=\"td_name\"><a href=\"";
    // The site writes a folder's address with its characters beyond ASCII percent-encoded.
    page += percent_escape_path(sub.path);
    page += "\">";
    page += sub.label;
    page += "</a> &nbsp;</td>\r\n";
    append_size_cell(page, "-");
    page += "</tr>\r\n";
  }
  for (const DemoFile* file : folder.files) {
    page += "<tr>\r\n\t<td class=\"td_name\"><a href=\"";
    page += base;
    page += "/file/";
    page += file->id;
    page += "\" target=\"_blank\">";
    page += file->label;
    if (file->shape == AnchorShape::kNbsp) {
      page += "</a>&nbsp;<span class=\"note\">免费</span></td>\r\n";
    } else {
      page += "</a>\t</td>\r\n";
    }
    append_size_cell(page, size_text(file->size));
    page += "</tr>\r\n";
  }
  // Copies raw_rows, replacing each "{BASE}" with base. With "a{BASE}/x", the loop appends "a",
  // then base, then resumes 6 bytes on, past the marker, to append "/x".
  for (std::size_t at = 0; at < folder.raw_rows.size();) {
    const std::size_t marker = folder.raw_rows.find("{BASE}", at);
    // When there is no marker, npos as the count appends the rest of the rows.
    page.append(folder.raw_rows, at, marker == std::string::npos ? std::string::npos : marker - at);
    if (marker == std::string::npos) break;
    page += base;
    at = marker + 6;
  }
  page += "</table>\r\n</body>\r\n</html>\r\n";
  return page;
}

std::string not_shared_page() {
  std::string page;
  append_page_head(page, "提示");
  page += "<div class=\"notice\">";
  page += kNotSharedNotice;
  page += "</div>\r\n</body>\r\n</html>\r\n";
  return page;
}

std::string percent_escape_non_ascii(std::string_view text) {
  // "%" is escaped too, so a literal percent sign cannot be read as the start of an escape.
  return percent_encode(text, [](unsigned char c) { return c >= 0x80 || c == '%'; });
}

std::string percent_escape_path(std::string_view text) {
  // Blanks, control bytes and double quotes are escaped as well, because the result goes inside a
  // double-quoted href.
  return percent_encode(
      text, [](unsigned char c) { return c >= 0x80 || c <= 0x20 || c == '%' || c == '"'; });
}

std::string percent_escape_all(std::string_view text) {
  // "/" is escaped here too, so a name becomes a single path segment.
  return percent_encode(text, [](unsigned char c) {
    const bool is_unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                               c == '~';
    return !is_unreserved;
  });
}

// Works byte by byte, so multi-byte UTF-8 characters pass through unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Looks only in the main folders, not the test trees, and gives nullopt for a missing or unshared
// folder. Folders are numbered from 1, and "&nbsp" files and size-cell files are numbered
// separately; because add_folder put the "&nbsp" files first, each count follows page order. A
// folder with nbsp files n1 and n2 and sized files s1 gets the numbers 1, 2 and 1.
std::optional<std::vector<ListedEntry>> listed_entries(std::string_view base,
                                                       std::string_view folder_path) {
  const DemoFolder* folder = find_folder(folder_path);
  if (folder == nullptr || !folder->is_shared) return std::nullopt;
  std::vector<ListedEntry> rows;
  int folders = 0;
  for (const auto& sub : folder->folders) {
    rows.push_back({.is_folder = true,
                    .label = sub.label,
                    .address = percent_escape_path(sub.path),
                    .size = "-",
                    .number = ++folders});
  }
  int nbsp_files = 0;
  int sized_files = 0;
  for (const DemoFile* file : folder->files) {
    rows.push_back({.label = file->label,
                    .address = std::string(base) + "/file/" + file->id,
                    .size = size_text(file->size),
                    .file_id = file->id,
                    .number = file->shape == AnchorShape::kNbsp ? ++nbsp_files : ++sized_files});
  }
  return rows;
}

// Below 1024 the result is in bytes ("1023 B"); above that it is one decimal place in the largest
// unit that keeps the value under 1024, stopping at TB. So 1234 gives "1.2 KB" and 52428800 gives
// "50.0 MB".
std::string size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace quelmarv::standin
