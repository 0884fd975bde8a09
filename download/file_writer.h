#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/save_folder.h"

namespace quelmarv {

// The thread that owns the open files of the downloads. The network engine hands it blocks of
// bytes, each with its offset in the file; it writes them in the order they came, so that a slow
// or full disk holds up only the downloads that write to it, never the engine's other transfers
// or a window. Making the folder, choosing a free name and the final rename run here too: the
// sub-folders are opened one level at a time, and the file is made, looked for and named through
// its folder's open descriptor (see SaveFolder).
//
// What is queued for one file is bounded: past `queue_limit` bytes has_room() says no, and the
// caller pauses its transfer until the file's `on_room` says there is room again (when half the
// limit is left). Memory stays within the limit whatever the network gives.
class FileWriter {
 public:
  using Block = std::vector<char>;
  // The size of the blocks that take_block() gives: big enough for few system calls, small
  // enough that the blocks of several downloads stay a few MiB.
  static constexpr std::size_t kBlockSize = std::size_t{256} << 10;

  struct Options {
    std::size_t queue_limit = std::size_t{4} << 20;  // bytes queued per file
    // A test hook: every write takes this much longer, as on a slow disk.
    std::chrono::milliseconds write_delay{0};
  };

  // How an open, a finish or a discard ended. `failure` is empty when it went well; otherwise a
  // short English cause with the system's reason ("cannot write PATH: No space left on device").
  struct Outcome {
    std::string name;  // the file's name (the .part's, without ".part")
    std::string path;  // the .part's path after an open; the file's after a finish
    std::string failure;

    bool ok() const { return failure.empty(); }
  };

  // What the writer tells a file's owner. Each runs on the writer's thread: it must only hand
  // the news on (post it to the thread that owns the download), never wait for the writer.
  struct FileEvents {
    std::function<void(const Outcome&)> opened;  // once, after the open
    std::function<void(const Outcome&)> failed;  // at most once, for a write that failed
    std::function<void()> room;                  // after has_room() said no, once there is
  };

  class File;

  explicit FileWriter(Options options);
  FileWriter() : FileWriter(Options{}) {}
  // stop().
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues opening `folder` (the chosen folder made with its parents when missing, then each
  // sub-folder, made when missing, never through a symbolic link) and making "NAME.part" in it,
  // NAME being the first free name for `wanted` (never a file that is there: the .part is made
  // with O_EXCL). Writes may be queued on the file at once: they wait for the open, and go
  // nowhere when it failed.
  // `size`, when known, must fit in the folder's free space, or the open fails at once with the
  // disk's reason and nothing is made.
  std::shared_ptr<File> open(SaveFolder folder, std::string wanted, FileEvents events,
                             std::optional<std::uint64_t> size = std::nullopt);

  // Whether the file takes more bytes now. When not, the file's `room` event comes once it does.
  bool has_room(File& file);
  // An empty block with kBlockSize bytes of room, reused from the writes done.
  Block take_block();
  // Queues `bytes` to be written at `offset` of the file.
  void write(const std::shared_ptr<File>& file, std::uint64_t offset, Block bytes);
  // Queues giving the file its `size` bytes on disk at once (fallocate(2)), so that ranges may be
  // written anywhere in it, in any order. `done` runs on the writer thread with true once the
  // space is the file's, false where the file system cannot do that without writing zeros (vfat,
  // exFAT): there a write far into the file fills the gap on the spot, so the file is best
  // written in order. A disk without the room fails the file (its `failed` event), without
  // `done`.
  void allocate(const std::shared_ptr<File>& file, std::uint64_t size,
                std::function<void(bool)> done);
  // Queues emptying the file (a download that starts over).
  void truncate(const std::shared_ptr<File>& file);
  // Queues closing the file and giving it its name: NAME when that is still free, else the next
  // free "NAME (n)"; never replacing a file. `done` runs on the writer thread with the file's
  // name and path, or the failure (of this step or of an earlier write).
  void finish(const std::shared_ptr<File>& file, std::function<void(const Outcome&)> done);
  // Drops what is queued for the file, closes it and removes the .part; `done` (optional) runs
  // on the writer thread once it is gone.
  void discard(const std::shared_ptr<File>& file, std::function<void()> done);

  // Does what is queued, then ends the thread. Later calls queue nothing.
  void stop();

  // The most bytes that were queued at once, over all files: what the writer's buffers held.
  std::size_t peak_queued() const { return peak_queued_.load(); }

 private:
  struct Task;
  void run();
  void push(Task task);
  void do_task(Task& task);
  void do_open(File& file, std::optional<std::uint64_t> size);
  void do_write(File& file, std::uint64_t offset, const Block& bytes);
  void do_allocate(File& file, std::uint64_t size, const std::function<void(bool)>& done);
  void fail(File& file, std::string why);
  void do_finish(File& file, Outcome& outcome);
  void name_file(File& file, Outcome& outcome);
  void give_back(Block block);

  const Options options_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<std::size_t> peak_queued_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<Block> spare_blocks_;
  bool is_stopped_ = false;
  std::jthread thread_;
};

}  // namespace quelmarv
