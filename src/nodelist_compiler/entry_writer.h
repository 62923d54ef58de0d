// Writes the output's chunks in order on a thread of its own, so that the
// write calls and the writeback they start take the other core, not the
// making of entries. Between chunks it faults in memory about to be filled
// and drops the old file's pages; it allocates nothing.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace nodelist {

class EntryWriter {
 public:
  // Whole pages at a time: a write that ends inside a page makes the next one
  // share it, which costs the kernel far more than the bytes.
  static constexpr size_t kPageSize = 4096;
  static constexpr size_t kWrittenAtOnce = 256 * kPageSize;
  static constexpr size_t kChunkSize =
      kWrittenAtOnce + 2 * kPageSize;  // room for what is carried over

  // Writes to `descriptor`, a new, empty file; drops the cached pages of
  // `replaced` (or -1), the file it is to replace.
  EntryWriter(int descriptor, int replaced);
  ~EntryWriter();
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // The chunk to fill.
  char* chunk() { return chunks_[filling_].get(); }

  // Hands the first `size` bytes of the chunk being filled over to be
  // written and gives the next chunk to fill, which starts with the
  // `carried` bytes after them. `last`: nothing follows but a Drain.
  char* HandOver(size_t size, size_t carried, bool last);

  // Has the pages from `begin` on faulted in on the writer's thread, while it
  // has nothing else to do: memory about to be filled, whose first use
  // would otherwise fault page by page where the entries are made. A hint
  // only; nothing is written to it.
  void Prepare(void* begin, size_t bytes);

  // Waits until every chunk handed over is written: the errno of the first
  // write that failed, or 0.
  int Drain();

  // Continues at `size` bytes, to which the file was cut back. Only when
  // drained.
  void Rewind(size_t size, int error);

  // Ends the thread; chunks not yet written are dropped.
  void Stop();

 private:
  static constexpr size_t kChunks =
      8;  // in the writer's hands or filled: room for a slow write or two

  bool StartThread();
  void Run();
  // Writes the next chunk handed over, with the lock held on entry and exit.
  void WriteNext(std::unique_lock<std::mutex>& lock);
  // Faults in a slice of memory to be filled, if any waits; the lock as above.
  bool PrepareSlice(std::unique_lock<std::mutex>& lock);
  bool HasLeisureWork() const;
  void DropReplacedSlice();
  void Write(const char* bytes, size_t size, bool last);

  const int descriptor_;
  const int replaced_;
  size_t replacedSize_ = 0;
  size_t dropped_ = 0;
  std::array<std::unique_ptr<char[]>, kChunks> chunks_;
  size_t filling_ = 0;  // the chunk being filled, the caller's
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Under the mutex: the chunks handed over and not yet written, from next_ on.
  std::array<size_t, kChunks> sizes_{};
  std::array<bool, kChunks> lasts_{};
  size_t next_ = 0;
  size_t queued_ = 0;
  bool stopping_ = false;
  int error_ = 0;
  std::array<std::pair<uintptr_t, size_t>, 4> prepared_{};  // pages yet to be faulted in
  // The writer's own, or the caller's while the thread is idle or absent.
  size_t offset_ = 0;
  size_t startedToDisk_ = 0;
};

}  // namespace nodelist
