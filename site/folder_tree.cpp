#include "site/folder_tree.h"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "net/url_parts.h"
#include "site/listing_parser.h"
#include "site/site_texts.h"
#include "text/encoding.h"
#include "text/text_slicing.h"

namespace quelmarv {
namespace {

std::string joined_path(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

// The address a folder is known by, so that two spellings of one address meet.
std::string folder_key(const std::string& address) {
  const std::optional<WebUrl> url = parse_web_url(address);
  return url ? url->wire : address;
}

TreeFailure failure_of(std::vector<std::string> parts, std::string address, FetchFailure cause) {
  const TreeFailureKind kind =
      cause.kind == ErrorKind::kTimeout ? TreeFailureKind::kTimeout : TreeFailureKind::kFailed;
  std::string message = cause.message;
  return TreeFailure{.parts = std::move(parts),
                     .address = std::move(address),
                     .kind = kind,
                     .message = std::move(message),
                     .cause = std::move(cause)};
}

}  // namespace

std::string TreeFolder::path() const {
  return joined_path(parts);
}

std::string TreeFailure::path() const {
  return joined_path(parts);
}

const TreeFailure* FolderTree::top_failure() const {
  if (!folders.empty()) return nullptr;
  const auto top = std::ranges::find_if(
      failures, [](const TreeFailure& failure) { return failure.parts.empty(); });
  return top == failures.end() ? nullptr : &*top;
}

struct FolderTreeWalk::State : std::enable_shared_from_this<State> {
  // A folder found in a listing: its place in the tree and where its page is.
  struct Node {
    std::vector<std::string> parts;
    std::string address;
    std::optional<TreeFolder> listed;
    std::vector<std::size_t> children;  // nodes, in listing order
  };
  struct Job {
    std::size_t node;
    bool top;
    bool second_try;
  };

  State(PageFetcher& fetcher_, FolderTreeOptions options_)
      : fetcher(fetcher_), options(std::move(options_)) {
    options.jobs = std::clamp(options.jobs, 1, kMaxTreeJobs);
    options.depth = std::clamp(options.depth, 0, kMaxTreeDepth);
  }

  PageFetcher& fetcher;
  FolderTreeOptions options;
  Progress progress;
  Done done;

  std::mutex mutex;
  std::vector<Node> nodes;
  std::vector<TreeFailure> failures;
  std::set<std::string> seen;
  std::deque<Job> queue;
  std::size_t in_flight = 0;
  std::size_t listed = 0;
  std::size_t beyond_depth = 0;
  std::size_t beyond_limit = 0;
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
    WebAccessOptions request = site_request_options();
    // The shared folder's page is UTF-8 text; a sub-folder's comes percent-escaped and is
    // decoded from its raw bytes.
    if (is_shared_page(job)) request.decoding = 1;
    std::weak_ptr<State> weak = weak_from_this();
    fetcher.fetch(address, std::move(request), [weak, job](FetchResult answer) {
      if (const auto self = weak.lock()) self->on_answer(job, std::move(answer));
    });
  }

  void on_answer(const Job& job, FetchResult answer) {
    std::vector<std::string> parts;
    std::string address;
    {
      std::scoped_lock lock(mutex);
      if (finished) return;
      parts = nodes[job.node].parts;
      address = nodes[job.node].address;
    }
    // Read outside the lock with a matcher of this answer's own: answers may come on several
    // threads at once.
    std::optional<TreeFailure> failure;
    std::vector<ListingRow> rows;
    bool ask_again = false;
    const bool shared_page = is_shared_page(job);
    std::string page = answer.ok() ? bytes_as_text(answer.body) : std::string();
    if (!answer.ok()) {
      failure = failure_of(parts, address, std::move(*answer.failure));
    } else if (shared_page && text_search(page, kTextNotShared) != -1) {
      failure = TreeFailure{.parts = parts,
                            .address = address,
                            .kind = TreeFailureKind::kNotShared,
                            .message = std::string(kTextNotShared),
                            .cause = std::nullopt};
    } else {
      if (!shared_page) page = percent_decode_utf8(page);
      PatternMatcher matcher;
      rows = parse_listing(matcher, page, address);
      // A shared folder's first answer without rows (a site that lists only on a second visit,
      // or an empty folder) is asked for once more.
      ask_again = shared_page && !job.second_try && rows.empty();
    }

    std::size_t listed_now = 0;
    Progress report;
    {
      std::scoped_lock lock(mutex);
      if (finished) return;
      --in_flight;
      if (ask_again) {
        queue.push_front(Job{.node = job.node, .top = true, .second_try = true});
      } else if (failure) {
        failures.push_back(std::move(*failure));
      } else {
        add_sub_folders(job.node, rows);
        nodes[job.node].listed =
            TreeFolder{.parts = std::move(parts), .address = address, .rows = std::move(rows)};
        listed_now = ++listed;
        report = progress;
      }
    }
    if (report) report(listed_now);
    pump();
  }

  // Under the lock: queues the folder rows of a listed page that are new to the walk.
  void add_sub_folders(std::size_t parent, const std::vector<ListingRow>& rows) {
    const PageSite page(nodes[parent].address);
    for (const ListingRow& row : rows) {
      if (!row.is_folder()) continue;
      std::vector<std::string> parts = nodes[parent].parts;
      parts.emplace_back(row.name());
      if (parts.size() > static_cast<std::size_t>(options.depth)) {
        ++beyond_depth;
        continue;
      }
      const std::optional<std::string> target = page.link(row.link());
      if (!target) {
        failures.push_back(TreeFailure{.parts = std::move(parts),
                                       .address = std::string(row.link()),
                                       .kind = TreeFailureKind::kOffSite,
                                       .message = "the folder's link leads off the site",
                                       .cause = std::nullopt});
        continue;
      }
      if (!seen.insert(folder_key(*target)).second) continue;
      if (nodes.size() >= options.max_folders) {
        ++beyond_limit;
        continue;
      }
      nodes.push_back(
          Node{.parts = std::move(parts), .address = *target, .listed = {}, .children = {}});
      nodes[parent].children.push_back(nodes.size() - 1);
      queue.push_back(Job{.node = nodes.size() - 1, .top = false, .second_try = false});
    }
  }

  void finish(bool cancelled) {
    FolderTree tree;
    Done to_call;
    {
      std::scoped_lock lock(mutex);
      if (finished) return;
      finished = true;
      queue.clear();
      // Depth first from the shared folder, each folder's sub-folders in listing order.
      std::vector<std::size_t> stack;
      if (!nodes.empty()) stack.push_back(0);
      while (!stack.empty()) {
        Node& node = nodes[stack.back()];
        stack.pop_back();
        if (node.listed) tree.folders.push_back(std::move(*node.listed));
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
          stack.push_back(*child);
        }
      }
      tree.failures = std::move(failures);
      tree.beyond_depth = beyond_depth;
      tree.beyond_limit = beyond_limit;
      tree.cancelled = cancelled;
      to_call = std::move(done);
      progress = nullptr;
    }
    if (to_call) to_call(std::move(tree));
  }
};

FolderTreeWalk::FolderTreeWalk(PageFetcher& fetcher, FolderTreeOptions options)
    : state_(std::make_shared<State>(fetcher, std::move(options))) {}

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
    state_->nodes.push_back(
        State::Node{.parts = {}, .address = std::move(link), .listed = {}, .children = {}});
    state_->queue.push_back(State::Job{.node = 0, .top = true, .second_try = false});
  }
  state_->pump();
}

void FolderTreeWalk::cancel() {
  state_->finish(true);
}

FolderTree walk_folder_tree(PageFetcher& fetcher, std::string link, FolderTreeOptions options,
                            FolderTreeWalk::Progress progress) {
  FolderTreeWalk walk(fetcher, std::move(options));
  // Shared with the callback: the fetcher's thread may still be inside set_value when get()
  // returns.
  auto walked = std::make_shared<std::promise<FolderTree>>();
  std::future<FolderTree> result = walked->get_future();
  walk.start(std::move(link), std::move(progress),
             [walked](FolderTree tree) { walked->set_value(std::move(tree)); });
  return result.get();
}

}  // namespace quelmarv
