#include "nodelist_compiler/entry_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

namespace nodelist {

namespace {

// Lists and data files near 2 GiB are sized and cut with off_t: 64 bits on
// 32-bit boards too.
static_assert(sizeof(off_t) >= 8, "off_t of 32 bits: build with -D_FILE_OFFSET_BITS=64");

constexpr size_t kStartedAtOnce = 8u << 20;  // bytes written before they go to disk
constexpr size_t kDroppedAtOnce =
    EntryWriter::kWrittenAtOnce;  // of the replaced file's cached pages
constexpr size_t kPreparedAtOnce = EntryWriter::kWrittenAtOnce;  // of memory to be faulted in

// Starts a thread with every signal held back, so that signals reach the
// main thread alone, whose handlers may count on it.
template <typename Body>
std::thread QuietThread(Body body) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  return std::thread(std::move(body));
}

}  // namespace

EntryWriter::EntryWriter(int descriptor, int replaced)
    : descriptor_(descriptor), replaced_(replaced) {
  chunks_[0] = std::make_unique_for_overwrite<char[]>(kChunkSize);
  struct stat status;
  if (replaced_ >= 0 && fstat(replaced_, &status) == 0) {
    replacedSize_ = static_cast<size_t>(status.st_size);
  }
}

EntryWriter::~EntryWriter() { Stop(); }

char* EntryWriter::HandOver(size_t size, size_t carried, bool last) {
  // A small output, or no thread to be had: written here, at once.
  if (!thread_.joinable() && (last || !StartThread())) {
    char* const bytes = chunks_[filling_].get();
    Write(bytes, size, last);
    std::memmove(bytes, bytes + size, carried);
    return bytes;
  }
  const char* const handed = chunks_[filling_].get();
  {
    std::unique_lock lock(mutex_);
    sizes_[filling_] = size;
    lasts_[filling_] = last;
    ++queued_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return queued_ < kChunks; });
  }
  filling_ = (filling_ + 1) % kChunks;
  if (!chunks_[filling_]) chunks_[filling_] = std::make_unique_for_overwrite<char[]>(kChunkSize);
  std::memcpy(chunks_[filling_].get(), handed + size, carried);
  // The chunk after it made ready while this one is filled.
  std::unique_ptr<char[]>& after = chunks_[(filling_ + 1) % kChunks];
  if (!after) {
    after = std::make_unique_for_overwrite<char[]>(kChunkSize);
    Prepare(after.get(), kChunkSize);
  }
  return chunks_[filling_].get();
}

void EntryWriter::Prepare(void* begin, size_t bytes) {
  const auto from = (reinterpret_cast<uintptr_t>(begin) + kPageSize - 1) / kPageSize * kPageSize;
  const auto to = (reinterpret_cast<uintptr_t>(begin) + bytes) / kPageSize * kPageSize;
  if (to <= from) return;
  const std::lock_guard lock(mutex_);
  for (auto& range : prepared_) {
    if (range.second == 0) {
      range = {from, to - from};
      changed_.notify_all();
      return;
    }
  }
}

int EntryWriter::Drain() {
  std::unique_lock lock(mutex_);
  if (thread_.joinable()) changed_.wait(lock, [this] { return queued_ == 0; });
  return error_;
}

void EntryWriter::Rewind(size_t size, int error) {
  const std::lock_guard lock(mutex_);
  offset_ = size;
  startedToDisk_ = std::min(startedToDisk_, size);
  if (error_ == 0) error_ = error;
}

void EntryWriter::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool EntryWriter::StartThread() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
  }
  try {
    thread_ = QuietThread([this] { Run(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void EntryWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Writing first; between chunks, a slice of what there is to do at
    // leisure.
    changed_.wait(lock, [this] { return queued_ > 0 || stopping_ || HasLeisureWork(); });
    if (stopping_) return;
    if (queued_ > 0) {
      WriteNext(lock);
    } else if (!PrepareSlice(lock)) {
      // The old file's pages go from the cache; what is left goes at the
      // rename.
      lock.unlock();
      DropReplacedSlice();
      lock.lock();
    }
  }
}

void EntryWriter::WriteNext(std::unique_lock<std::mutex>& lock) {
  const char* const bytes = chunks_[next_].get();
  const size_t size = sizes_[next_];
  const bool last = lasts_[next_];
  lock.unlock();
  Write(bytes, size, last);
  lock.lock();
  next_ = (next_ + 1) % kChunks;
  --queued_;
  changed_.notify_all();
}

bool EntryWriter::PrepareSlice(std::unique_lock<std::mutex>& lock) {
  auto range = std::find_if(prepared_.begin(), prepared_.end(),
                            [](const auto& pages) { return pages.second > 0; });
  if (range == prepared_.end()) return false;
  const size_t slice = std::min(range->second, kPreparedAtOnce);
  const uintptr_t from = range->first;
  range->first += slice;
  range->second -= slice;
  lock.unlock();
#if defined(MADV_POPULATE_WRITE)
  madvise(reinterpret_cast<void*>(from), slice, MADV_POPULATE_WRITE);
#else
  (void)from;
#endif
  lock.lock();
  return true;
}

bool EntryWriter::HasLeisureWork() const {
  return dropped_ < replacedSize_ ||
         std::any_of(prepared_.begin(), prepared_.end(),
                     [](const auto& pages) { return pages.second > 0; });
}

void EntryWriter::DropReplacedSlice() {
#if defined(POSIX_FADV_DONTNEED)
  posix_fadvise(replaced_, static_cast<off_t>(dropped_), kDroppedAtOnce, POSIX_FADV_DONTNEED);
#endif
  dropped_ += kDroppedAtOnce;
}

// After a failed write nothing more is written; the bytes still count.
void EntryWriter::Write(const char* bytes, size_t size, bool last) {
  int error = 0;
  {
    const std::lock_guard lock(mutex_);
    error = error_;
  }
  for (size_t done = 0; error == 0 && done < size;) {
    const ssize_t n = write(descriptor_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n == 0) error = EIO;
    if (n > 0) done += static_cast<size_t>(n);
  }
  offset_ += size;
#if defined(SYNC_FILE_RANGE_WRITE)
  // The file goes to disk while the rest is made, not all in the final
  // fsync; a hint only, so a failure means nothing.
  if (error == 0 && (last || offset_ >= startedToDisk_ + kStartedAtOnce)) {
    sync_file_range(descriptor_, static_cast<off_t>(startedToDisk_),
                    static_cast<off_t>(offset_ - startedToDisk_), SYNC_FILE_RANGE_WRITE);
    startedToDisk_ = offset_;
  }
#else
  (void)last;
#endif
  if (error != 0) {
    const std::lock_guard lock(mutex_);
    if (error_ == 0) error_ = error;
  }
}

}  // namespace nodelist
