#include "site/folder_tree.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "download/download_folder.h"
#include "net/url_parts.h"
#include "site/listing_parser.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/path_part.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

// The address a folder is known by, so that two spellings of one address meet.
std::string folder_key(const std::string& address) {
  const std::optional<WebUrl> url = parse_web_url(address);
  return url ? url->wire : address;
}

TreeFailure failure_of(std::size_t parent, std::string name, std::string address,
                       FetchFailure cause) {
  const TreeFailureKind kind =
      cause.kind == ErrorKind::kTimeout ? TreeFailureKind::kTimeout : TreeFailureKind::kFailed;
  std::string message = cause.message;
  return TreeFailure{.parent = parent,
                     .name = std::move(name),
                     .address = std::move(address),
                     .kind = kind,
                     .message = std::move(message),
                     .cause = std::move(cause)};
}

// What a row keeps in memory, roughly: the row, its text and the allocator's share.
std::size_t retained_bytes(const ListingRow& row) {
  constexpr std::size_t kAllocation = 32;
  return sizeof(ListingRow) + kAllocation + row.id().size() + row.name().size() +
         row.link().size() + row.size().size() + row.folder_flag().size();
}

}  // namespace

const TreeFailure* FolderTree::top_failure() const {
  if (!folders.empty()) return nullptr;
  const auto top = std::ranges::find_if(
      failures, [](const TreeFailure& failure) { return failure.parent == kNoFolder; });
  return top == failures.end() ? nullptr : &*top;
}

namespace {

// A field of each folder from the shared folder down to the one at `index`, the shared folder's
// own left out.
std::vector<std::string> names_down_to(const std::vector<TreeFolder>& folders, std::size_t index,
                                       std::string TreeFolder::*field) {
  std::vector<std::string> names;
  for (std::size_t at = index; at < folders.size() && folders[at].parent != kNoFolder;
       at = folders[at].parent) {
    names.push_back(folders[at].*field);
  }
  std::ranges::reverse(names);
  return names;
}

}  // namespace

std::vector<std::string> FolderTree::parts(std::size_t index) const {
  return names_down_to(folders, index, &TreeFolder::name);
}

std::vector<std::string> FolderTree::disk_parts(std::size_t index) const {
  return names_down_to(folders, index, &TreeFolder::disk_name);
}

namespace {

// A folder's name as one level of a shown path: a backslash goes before each backslash, "/" and
// double quote, so that a name holding "/" cannot read as two levels; a nameless folder is `""`,
// which no name gives (its quotes would be escaped) and which does not read as the shared folder.
void append_path_level(std::string& path, std::string_view name) {
  path += '/';
  if (name.empty()) {
    path += "\"\"";
    return;
  }
  for (const char c : name) {
    if (c == '\\' || c == '/' || c == '"') path += '\\';
    path += c;
  }
}

}  // namespace

std::string FolderTree::path(const TreeFolder& folder) const {
  if (folder.parent == kNoFolder) return "/";
  std::string path;
  for (const std::string& part : parts(folder.parent)) append_path_level(path, part);
  append_path_level(path, folder.name);
  return path;
}

std::string FolderTree::path(const TreeFailure& failure) const {
  return path(
      TreeFolder{.parent = failure.parent, .name = failure.name, .address = {}, .rows = {}});
}

struct FolderTreeWalk::State : std::enable_shared_from_this<State> {
  // A folder found in a listing: its parent node, its own name and where its page is.
  struct Node {
    std::size_t parent;
    std::size_t depth;
    std::string name;
    std::string disk_name;
    std::string address;
    std::optional<std::vector<ListingRow>> rows;
    std::vector<std::size_t> children;  // nodes, in listing order
  };
  struct Job {
    std::size_t node;
    bool top;
    bool second_try;
  };

  State(PageFetcher& fetcher_, FolderTreeOptions options_) : fetcher(fetcher_), options(options_) {
    options.jobs = std::clamp(options.jobs, 1, kMaxTreeJobs);
    options.depth = std::clamp(options.depth, 0, kMaxTreeDepth);
  }

  PageFetcher& fetcher;
  FolderTreeOptions options;
  Progress progress;
  Done done;

  std::mutex mutex;
  std::mutex parse_mutex;
  std::vector<Node> nodes;
  std::vector<TreeFailure> failures;
  std::set<std::string> seen;
  std::deque<Job> queue;
  std::size_t in_flight = 0;
  std::size_t listed = 0;
  std::size_t rows_kept = 0;
  std::size_t bytes_kept = 0;
  std::size_t bytes_read = 0;
  std::size_t beyond_depth = 0;
  std::size_t beyond_limit = 0;
  std::size_t off_site = 0;
  std::size_t rows_left_out = 0;
  std::optional<std::string> aborted;
  bool listed_changed = false;
  bool pumping = false;
  bool finished = false;

  // Sends the queued pages while there is room. An answer that comes before fetch() returns
  // re-enters here and only queues; the loop that is already running sends the next page, so a
  // fetcher that answers at once does not nest one call a folder deep.
  void pump() {
    std::unique_lock lock(mutex);
    if (pumping) return;
    pumping = true;
    while (!finished) {
      if (is_full()) {
        // Nothing more can be kept: the folders still waiting are left out unread.
        beyond_limit += queue.size();
        queue.clear();
      }
      if (queue.empty() || in_flight >= static_cast<std::size_t>(options.jobs)) break;
      const Job job = queue.front();
      queue.pop_front();
      ++in_flight;
      const std::string address = nodes[job.node].address;
      lock.unlock();
      send(job, address);
      lock.lock();
    }
    pumping = false;
    const bool ended = !finished && queue.empty() && in_flight == 0;
    lock.unlock();
    if (ended) finish(false);
  }

  // The shared folder's page: read as the pasted-link flow reads it.
  bool is_shared_page(const Job& job) const { return job.top && !options.starts_at_sub_folder; }

  void send(const Job& job, const std::string& address) {
    // The shared folder's page is UTF-8 text; a sub-folder's comes percent-escaped and is
    // decoded from its raw bytes.
    SiteRequest request{
        .url = address,
        .form = std::nullopt,
        .reading = is_shared_page(job) ? BodyReading::kUtf8Text : BodyReading::kBytes,
        .size_limit = kTreePageSizeLimit};
    std::weak_ptr<State> weak = weak_from_this();
    // The page is read, and what it lists kept, where the fetcher does such work; the next
    // pages are asked for where it answers.
    fetcher.fetch_then(std::move(request), [weak, job](FetchResult answer) {
      const auto self = weak.lock();
      if (!self) return std::function<void()>();
      // Whatever reading the page throws (out of memory, say) ends the walk as aborted rather
      // than leave it waiting for an answer that was lost.
      try {
        self->on_answer(job, std::move(answer));
      } catch (const std::exception& error) {
        self->set_aborted(std::string("reading a folder's page failed: ") + error.what());
      } catch (...) {
        self->set_aborted("reading a folder's page failed");
      }
      return std::function<void()>([weak] {
        const auto state = weak.lock();
        if (!state) return;
        try {
          state->after_answer();
        } catch (const std::exception& error) {
          state->set_aborted(std::string("the walk's progress failed: ") + error.what());
          state->finish(false);
        } catch (...) {
          state->set_aborted("the walk's progress failed");
          state->finish(false);
        }
      });
    });
  }

  void on_answer(const Job& job, FetchResult answer) {
    std::size_t parent = kNoFolder;
    std::string name;
    std::string address;
    {
      std::scoped_lock lock(mutex);
      if (finished) return;
      parent = nodes[job.node].parent;
      name = nodes[job.node].name;
      address = nodes[job.node].address;
    }
    // Read outside the lock with a matcher of this answer's own: answers may come on several
    // threads at once.
    std::optional<TreeFailure> failure;
    std::vector<ListingRow> rows;
    bool ask_again = false;
    const bool shared_page = is_shared_page(job);
    // The rows' links belong to the address that answered, after its redirects.
    std::string answered = answer.answered_address(address);
    {
      std::scoped_lock lock(mutex);
      bytes_read += answer.body.size();
    }
    std::string page = take_text(std::move(answer.body));
    // The site's notice counts whatever status it came with.
    if (shared_page && text_search(page, kTextNotShared) != -1) {
      failure = TreeFailure{.parent = parent,
                            .name = name,
                            .address = address,
                            .kind = TreeFailureKind::kNotShared,
                            .message = std::string(kTextNotShared),
                            .cause = std::nullopt};
    } else if (!answer.ok()) {
      failure = failure_of(parent, name, address, std::move(*answer.failure));
    } else if (shared_page && job.second_try && page.empty()) {
      // An empty answer is no folder's page, as for the pasted link.
      failure =
          failure_of(parent, name, address, answer_failure(address, "the site's answer is empty"));
    } else {
      // One page is read at a time: what reading makes of a page (its rows, the matcher's
      // list) is the walk's largest passing cost, and pages in flight would multiply it.
      const std::scoped_lock reading(parse_mutex);
      if (!shared_page) page = percent_decode_utf8(std::exchange(page, std::string()));
      PatternMatcher matcher;
      rows = parse_listing(matcher, page, answered);
      // A shared folder's first answer without rows (a site that lists only on a second
      // visit, or an empty folder) is asked for once more.
      ask_again = shared_page && !job.second_try && rows.empty();
    }

    std::scoped_lock lock(mutex);
    if (finished) return;
    --in_flight;
    if (ask_again) {
      queue.push_front(Job{.node = job.node, .top = true, .second_try = true});
    } else if (failure) {
      failures.push_back(std::move(*failure));
    } else {
      nodes[job.node].address = std::move(answered);
      keep_rows(job.node, std::move(rows));
      ++listed;
      listed_changed = true;
    }
  }

  // Where the fetcher answers, after a page was read: the progress, then the next pages (or
  // the end, for a walk that could not go on).
  void after_answer() {
    std::size_t listed_now = 0;
    Progress report;
    bool is_aborted = false;
    {
      std::scoped_lock lock(mutex);
      if (finished) return;
      is_aborted = aborted.has_value();
      if (listed_changed) {
        listed_now = listed;
        report = progress;
        listed_changed = false;
      }
    }
    if (is_aborted) {
      finish(false);
      return;
    }
    if (report) report(listed_now);
    pump();
  }

  // Under the lock: keeps what fits of a listed page's rows and queues its folder rows that are
  // new to the walk. The limits are tested before anything is kept.
  void keep_rows(std::size_t node, std::vector<ListingRow> rows) {
    // In place: a page's rows are the walk's largest allocation, made once.
    std::size_t kept = 0;
    for (ListingRow& row : rows) {
      const std::size_t bytes = retained_bytes(row);
      if (rows_kept >= options.max_rows || bytes_kept + bytes > options.max_bytes) {
        ++rows_left_out;
        continue;
      }
      if (row.is_folder() && !add_sub_folder(node, row)) continue;
      ++rows_kept;
      bytes_kept += bytes;
      if (&rows[kept] != &row) rows[kept] = std::move(row);
      ++kept;
    }
    rows.resize(kept);
    rows.shrink_to_fit();
    nodes[node].rows = std::move(rows);
  }

  // Under the lock: whether the walk has kept, or read, all it may: no page is asked for then.
  bool is_full() const {
    return rows_kept >= options.max_rows || bytes_kept >= options.max_bytes ||
           bytes_read >= options.max_read_bytes;
  }

  // Under the lock: queues a folder row's folder; false when the row leads nowhere the walk
  // goes (off the site: the row is dropped and counted).
  bool add_sub_folder(std::size_t parent, const ListingRow& row) {
    const std::optional<std::string> target = PageSite(nodes[parent].address).link(row.link());
    if (!target) {
      ++off_site;
      return false;
    }
    if (nodes[parent].depth + 1 > static_cast<std::size_t>(options.depth)) {
      ++beyond_depth;
      return true;
    }
    if (nodes.size() >= options.max_folders || is_full()) {
      ++beyond_limit;
      return true;
    }
    if (!seen.insert(folder_key(*target)).second) return true;
    std::string name = shorten_path_part(row.name(), kMaxTreeNameBytes);
    std::string disk_name = safe_path_part(row.name());
    bytes_kept += name.size() + disk_name.size() + target->size();
    nodes.push_back(Node{.parent = parent,
                         .depth = nodes[parent].depth + 1,
                         .name = std::move(name),
                         .disk_name = std::move(disk_name),
                         .address = *target,
                         .rows = std::nullopt,
                         .children = {}});
    nodes[parent].children.push_back(nodes.size() - 1);
    queue.push_back(Job{.node = nodes.size() - 1, .top = false, .second_try = false});
    return true;
  }

  void set_aborted(std::string why) {
    std::scoped_lock lock(mutex);
    if (!aborted) aborted = std::move(why);
  }

  void finish(bool cancelled) {
    FolderTree tree;
    Done to_call;
    {
      std::scoped_lock lock(mutex);
      if (finished) return;
      finished = true;
      queue.clear();
      // Depth first from the shared folder, each folder's sub-folders in listing order; a
      // node's place in the tree's list is its index there, for its children's parent.
      std::vector<std::size_t> place(nodes.size(), kNoFolder);
      std::vector<std::size_t> stack;
      if (!nodes.empty()) stack.push_back(0);
      while (!stack.empty()) {
        const std::size_t at = stack.back();
        stack.pop_back();
        Node& node = nodes[at];
        if (!node.rows) continue;  // not listed: neither it nor anything below it
        place[at] = tree.folders.size();
        tree.folders.push_back(
            TreeFolder{.parent = node.parent == kNoFolder ? kNoFolder : place[node.parent],
                       .name = std::move(node.name),
                       .address = std::move(node.address),
                       .rows = std::move(*node.rows),
                       .disk_name = std::move(node.disk_name)});
        stack.insert(stack.end(), node.children.rbegin(), node.children.rend());
      }
      for (TreeFailure& failure : failures) {
        if (failure.parent != kNoFolder) failure.parent = place[failure.parent];
      }
      tree.failures = std::move(failures);
      tree.beyond_depth = beyond_depth;
      tree.beyond_limit = beyond_limit;
      tree.off_site = off_site;
      tree.rows_left_out = rows_left_out;
      tree.cancelled = cancelled;
      tree.aborted = std::move(aborted);
      nodes.clear();
      seen.clear();
      to_call = std::move(done);
      progress = nullptr;
    }
    if (to_call) to_call(std::move(tree));
  }
};

FolderTreeWalk::FolderTreeWalk(PageFetcher& fetcher, FolderTreeOptions options)
    : state_(std::make_shared<State>(fetcher, options)) {}

FolderTreeWalk::~FolderTreeWalk() {
  std::scoped_lock lock(state_->mutex);
  state_->finished = true;
  state_->done = nullptr;
  state_->progress = nullptr;
}

void FolderTreeWalk::start(std::string link, Progress progress, Done done) {
  {
    std::scoped_lock lock(state_->mutex);
    if (!state_->nodes.empty() || state_->finished) return;
    state_->progress = std::move(progress);
    state_->done = std::move(done);
    state_->seen.insert(folder_key(link));
    state_->nodes.push_back(State::Node{.parent = kNoFolder,
                                        .depth = 0,
                                        .name = {},
                                        .disk_name = {},
                                        .address = std::move(link),
                                        .rows = std::nullopt,
                                        .children = {}});
    state_->queue.push_back(State::Job{.node = 0, .top = true, .second_try = false});
  }
  state_->pump();
}

void FolderTreeWalk::cancel() {
  state_->finish(true);
}

FolderTree walk_folder_tree(PageFetcher& fetcher, std::string link, FolderTreeOptions options,
                            FolderTreeWalk::Progress progress) {
  FolderTreeWalk walk(fetcher, options);
  // Shared with the callback: the fetcher's thread may still be inside set_value when get()
  // returns.
  auto walked = std::make_shared<std::promise<FolderTree>>();
  std::future<FolderTree> result = walked->get_future();
  walk.start(std::move(link), std::move(progress),
             [walked](FolderTree tree) { walked->set_value(std::move(tree)); });
  return result.get();
}

}  // namespace quelmarv
