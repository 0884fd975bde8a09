#include "download/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "download/file_naming.h"

namespace quelmarv {
namespace {

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

// Writes all of `size` bytes at `offset`; the system's error number when a write fails.
int write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

// Opens the sub-folder `part` of the open folder `parent`, making it when missing, never through
// a symbolic link; `path` is its path for the user. The new descriptor, or -1 with `failure` set.
int open_subfolder(int parent, const std::string& part, const std::string& path,
                   std::string& failure) {
  if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
    failure = "cannot open the folder " + path + ": not the name of one folder";
    return -1;
  }
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, part.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) {
      failure = "cannot make the folder " + path + ": " + system_reason(errno);
      return -1;
    }
    fd = ::openat(parent, part.c_str(), kFlags);
  }
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat info {};
  if (::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    failure = "cannot open the folder " + path + ": it is a symbolic link";
  } else {
    failure = "cannot open the folder " + path + ": " + system_reason(error);
  }
  return -1;
}

// Opens where a file goes: the chosen folder as it is (made with its parents when missing),
// then each sub-folder in the one above it. The last one's descriptor, or -1 with `failure` set.
int open_save_folder(const SaveFolder& folder, std::string& failure) {
  std::error_code error;
  if (std::filesystem::create_directories(folder.chosen, error); error) {
    failure = "cannot make the folder " + folder.chosen + ": " + error.message();
    return -1;
  }
  int fd = ::open(folder.chosen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failure = "cannot open the folder " + folder.chosen + ": " + system_reason(errno);
    return -1;
  }
  std::string path = folder.chosen;
  for (const std::string& part : folder.subfolders) {
    path = path_in(path, part);
    const int sub = open_subfolder(fd, part, path, failure);
    ::close(fd);
    if (sub < 0) return -1;
    fd = sub;
  }
  return fd;
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Blocks kept for reuse once written: a few downloads' worth.
constexpr std::size_t kSpareBlocks = 16;

}  // namespace

class FileWriter::File {
 public:
  File(SaveFolder folder, std::string wanted, FileEvents events)
      : folder_(std::move(folder)),
        folder_path_(folder_.path()),
        wanted_(std::move(wanted)),
        events_(std::move(events)) {}
  // A file the writer never finished or discarded (it was stopped first) leaves its .part.
  ~File() {
    close_if_open(fd_);
    close_if_open(folder_fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

 private:
  friend class FileWriter;

  const SaveFolder folder_;
  const std::string folder_path_;
  const std::string wanted_;
  const FileEvents events_;

  // The writer thread's alone.
  int folder_fd_ = -1;  // the folder the file is made and named in, once opened
  int fd_ = -1;
  std::string name_;
  std::string part_name_;  // "NAME.part" while it is on disk
  std::string part_path_;
  std::string failure_;  // the first failure; nothing is written after it
  bool has_told_failure_ = false;

  // Shared with the threads that queue bytes.
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> wants_room_{false};
  std::atomic<bool> is_dropped_{false};
};

struct FileWriter::Task {
  enum class Kind { kOpen, kWrite, kAllocate, kTruncate, kFinish, kDiscard };
  Task() = default;
  Task(Kind k, std::shared_ptr<File> f) : kind(k), file(std::move(f)) {}

  Kind kind = Kind::kWrite;
  std::shared_ptr<File> file;
  std::uint64_t offset = 0;
  Block bytes;
  std::function<void(const Outcome&)> finished;
  std::function<void()> discarded;
  std::function<void(bool)> allocated;
  bool has_size = false;  // kOpen: `offset` is the file's size
};

FileWriter::FileWriter(Options options) : options_(options), thread_([this] { run(); }) {}

FileWriter::~FileWriter() {
  stop();
}

void FileWriter::stop() {
  {
    const std::scoped_lock lock(mutex_);
    if (is_stopped_) return;
    is_stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::shared_ptr<FileWriter::File> FileWriter::open(SaveFolder folder, std::string wanted,
                                                   FileEvents events,
                                                   std::optional<std::uint64_t> size) {
  auto file = std::make_shared<File>(std::move(folder), std::move(wanted), std::move(events));
  Task task{Task::Kind::kOpen, file};
  task.offset = size.value_or(0);
  task.has_size = size.has_value();
  push(std::move(task));
  return file;
}

bool FileWriter::has_room(File& file) {
  if (file.queued_.load() < options_.queue_limit) return true;
  file.wants_room_.store(true);
  // The writer may have drained the queue between the look and the flag: look again. A room
  // event that comes all the same is harmless.
  return file.queued_.load() < options_.queue_limit;
}

FileWriter::Block FileWriter::take_block() {
  {
    const std::scoped_lock lock(mutex_);
    if (!spare_blocks_.empty()) {
      Block block = std::move(spare_blocks_.back());
      spare_blocks_.pop_back();
      return block;
    }
  }
  Block block;
  block.reserve(kBlockSize);
  return block;
}

void FileWriter::give_back(Block block) {
  if (block.capacity() != kBlockSize) return;
  block.clear();
  const std::scoped_lock lock(mutex_);
  if (spare_blocks_.size() < kSpareBlocks) spare_blocks_.push_back(std::move(block));
}

void FileWriter::write(const std::shared_ptr<File>& file, std::uint64_t offset, Block bytes) {
  if (bytes.empty()) {
    give_back(std::move(bytes));
    return;
  }
  file->queued_.fetch_add(bytes.size());
  const std::size_t all = queued_.fetch_add(bytes.size()) + bytes.size();
  std::size_t peak = peak_queued_.load();
  while (all > peak && !peak_queued_.compare_exchange_weak(peak, all)) {
  }
  Task task{Task::Kind::kWrite, file};
  task.offset = offset;
  task.bytes = std::move(bytes);
  push(std::move(task));
}

void FileWriter::allocate(const std::shared_ptr<File>& file, std::uint64_t size,
                          std::function<void(bool)> done) {
  Task task{Task::Kind::kAllocate, file};
  task.offset = size;
  task.allocated = std::move(done);
  push(std::move(task));
}

void FileWriter::truncate(const std::shared_ptr<File>& file) {
  push(Task{Task::Kind::kTruncate, file});
}

void FileWriter::finish(const std::shared_ptr<File>& file,
                        std::function<void(const Outcome&)> done) {
  Task task{Task::Kind::kFinish, file};
  task.finished = std::move(done);
  push(std::move(task));
}

void FileWriter::discard(const std::shared_ptr<File>& file, std::function<void()> done) {
  file->is_dropped_.store(true);  // what is queued for it is skipped
  Task task{Task::Kind::kDiscard, file};
  task.discarded = std::move(done);
  push(std::move(task));
}

void FileWriter::push(Task task) {
  {
    const std::scoped_lock lock(mutex_);
    if (is_stopped_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void FileWriter::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !tasks_.empty() || is_stopped_; });
      if (tasks_.empty()) return;  // stopped, and everything queued is done
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    do_task(task);
  }
}

void FileWriter::do_task(Task& task) {
  File& file = *task.file;
  switch (task.kind) {
    case Task::Kind::kOpen:
      do_open(file, task.has_size ? std::optional<std::uint64_t>(task.offset) : std::nullopt);
      break;
    case Task::Kind::kWrite: {
      const std::size_t size = task.bytes.size();
      do_write(file, task.offset, task.bytes);
      give_back(std::move(task.bytes));
      queued_.fetch_sub(size);
      const std::size_t left = file.queued_.fetch_sub(size) - size;
      if (left <= options_.queue_limit / 2 && file.wants_room_.exchange(false) &&
          file.events_.room) {
        file.events_.room();
      }
      break;
    }
    case Task::Kind::kAllocate:
      do_allocate(file, task.offset, task.allocated);
      break;
    case Task::Kind::kTruncate:
      if (file.fd_ >= 0 && file.failure_.empty() && ::ftruncate(file.fd_, 0) != 0) {
        file.failure_ = "cannot write " + file.part_path_ + ": " + system_reason(errno);
      }
      break;
    case Task::Kind::kFinish: {
      Outcome outcome;
      do_finish(file, outcome);
      if (task.finished) task.finished(outcome);
      break;
    }
    case Task::Kind::kDiscard:
      close_if_open(file.fd_);
      if (!file.part_name_.empty()) ::unlinkat(file.folder_fd_, file.part_name_.c_str(), 0);
      file.part_name_.clear();
      file.part_path_.clear();
      close_if_open(file.folder_fd_);
      if (task.discarded) task.discarded();
      break;
  }
}

void FileWriter::do_open(File& file, std::optional<std::uint64_t> size) {
  Outcome outcome;
  const auto fail = [&](std::string why) {
    file.failure_ = std::move(why);
    outcome.failure = file.failure_;
  };
  std::string why;
  if (file.is_dropped_.load()) {
    fail("cancelled");
  } else if (file.folder_.chosen.empty()) {
    fail("no folder to save in");
  } else if (file.folder_fd_ = open_save_folder(file.folder_, why); file.folder_fd_ < 0) {
    fail(std::move(why));
  } else if (struct statvfs disk{};
             size && ::fstatvfs(file.folder_fd_, &disk) == 0 &&
             *size > static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize) {
    // A file that cannot fit fails before its first byte, not when the disk is full.
    fail("cannot save " + std::to_string(*size) + " bytes in " + file.folder_path_ + ": " +
         system_reason(ENOSPC) + " (" +
         std::to_string(static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize) + " free)");
  } else {
    // Another program may take the name between the look and the open: O_EXCL never opens a
    // file that is there (nor a link), and the next free name is tried.
    for (int tries = 0;; ++tries) {
      const std::optional<std::string> name = free_file_name(file.folder_fd_, file.wanted_);
      if (!name || tries > kMaxOtherNames) {
        fail("no free name for " + file.wanted_);
        break;
      }
      const std::string part_name = *name + std::string(kPartSuffix);
      const std::string part = path_in(file.folder_path_, part_name);
      const int fd = ::openat(file.folder_fd_, part_name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file.fd_ = fd;
        file.name_ = *name;
        file.part_name_ = part_name;
        file.part_path_ = part;
        outcome.name = *name;
        outcome.path = part;
        break;
      }
      if (errno != EEXIST) {
        fail("cannot create " + part + ": " + system_reason(errno));
        break;
      }
    }
  }
  if (!outcome.ok()) close_if_open(file.folder_fd_);
  if (file.events_.opened) file.events_.opened(outcome);
}

void FileWriter::do_write(File& file, std::uint64_t offset, const Block& bytes) {
  if (file.fd_ < 0 || !file.failure_.empty() || file.is_dropped_.load()) return;
  if (options_.write_delay.count() > 0) std::this_thread::sleep_for(options_.write_delay);
  const int error = write_all_at(file.fd_, bytes.data(), bytes.size(), offset);
  if (error == 0) return;
  fail(file, "cannot write " + file.part_path_ + ": " + system_reason(error));
}

void FileWriter::do_allocate(File& file, std::uint64_t size,
                             const std::function<void(bool)>& done) {
  if (file.fd_ < 0 || !file.failure_.empty() || file.is_dropped_.load()) return;
  int result = 0;
  do {
    result = size > 0 ? ::fallocate(file.fd_, 0, 0, static_cast<off_t>(size)) : 0;
  } while (result != 0 && errno == EINTR);
  if (result != 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
    fail(file, "cannot save " + std::to_string(size) + " bytes in " + file.part_path_ + ": " +
                   system_reason(errno));
    return;
  }
  if (done) done(result == 0);
}

void FileWriter::fail(File& file, std::string why) {
  file.failure_ = std::move(why);
  if (!std::exchange(file.has_told_failure_, true) && file.events_.failed) {
    file.events_.failed(
        Outcome{.name = file.name_, .path = file.part_path_, .failure = file.failure_});
  }
}

// Closes the .part and gives it its name in its folder, never replacing a file: a hard link
// fails when the name is taken, and only then is the .part removed. Where the file system has no
// hard links, a rename to a name that was free a moment ago. The folder is closed after.
void FileWriter::do_finish(File& file, Outcome& outcome) {
  if (!file.failure_.empty() || file.fd_ < 0) {
    outcome.failure = file.failure_.empty() ? "cancelled" : file.failure_;
    return;
  }
  const int fd = std::exchange(file.fd_, -1);
  if (::close(fd) != 0) {
    file.failure_ = "cannot write " + file.part_path_ + ": " + system_reason(errno);
    outcome.failure = file.failure_;
    return;
  }
  name_file(file, outcome);
  if (outcome.ok()) close_if_open(file.folder_fd_);
}

void FileWriter::name_file(File& file, Outcome& outcome) {
  const int folder = file.folder_fd_;
  const char* part = file.part_name_.c_str();
  std::string name = file.name_;
  for (int tries = 0; tries <= kMaxOtherNames; ++tries) {
    const std::string path = path_in(file.folder_path_, name);
    if (::linkat(folder, part, folder, name.c_str(), 0) == 0) {
      ::unlinkat(folder, part, 0);
      file.part_name_.clear();
      file.part_path_.clear();
      outcome = {.name = name, .path = path, .failure = {}};
      return;
    }
    const int link_error = errno;
    const bool has_no_links = link_error == EPERM || link_error == ENOTSUP ||
                              link_error == EOPNOTSUPP || link_error == EXDEV ||
                              link_error == EMLINK || link_error == ENOSYS;
    if (has_no_links && !name_exists_in(folder, name) &&
        ::renameat(folder, part, folder, name.c_str()) == 0) {
      file.part_name_.clear();
      file.part_path_.clear();
      outcome = {.name = name, .path = path, .failure = {}};
      return;
    }
    if (link_error == EEXIST || (has_no_links && name_exists_in(folder, name))) {
      const std::optional<std::string> other = free_file_name(folder, file.name_);
      if (!other) break;
      name = *other;
      continue;
    }
    const int error = has_no_links ? errno : link_error;
    file.failure_ = "cannot rename " + file.part_path_ + ": " + system_reason(error);
    outcome.failure = file.failure_;
    return;
  }
  file.failure_ = "no free name for " + file.name_;
  outcome.failure = file.failure_;
}

}  // namespace quelmarv
