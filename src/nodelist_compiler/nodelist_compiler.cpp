// The compiler's output: entries kept in memory or handed to the writer in
// whole pages, taken back when a list is refused; and the check for repeated
// addresses once all lists are read.
#include "nodelist_compiler/nodelist_compiler.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "nodelist_compiler/entry_writer.h"
#include "nodelist_compiler/replacing_file.h"

namespace nodelist {

namespace {

constexpr size_t kMemoryStep = 64 * kEntrySize;  // the least an in-memory output grows by

}  // namespace

Compiler::Compiler() = default;

Compiler::~Compiler() = default;

void Compiler::WriteTo(int descriptor, int replaced) {
  output_ = descriptor;
  writer_ = std::make_unique<EntryWriter>(descriptor, replaced);
  out_ = writer_->chunk();
  filled_ = 0;
  capacity_ = EntryWriter::kChunkSize;
}

// Grows the entries kept in memory, or hands a full chunk to the writer,
// whole pages of it; the rest of a page starts the next chunk.
void Compiler::MakeRoom() {
  if (!writer_) {
    kept_.resize(std::max(filled_ + kMemoryStep, 2 * filled_));
    out_ = kept_.data();
    capacity_ = kept_.size();
    return;
  }
  constexpr size_t kPage = EntryWriter::kPageSize;
  const size_t pagesEnd = (written_ + filled_) / kPage * kPage;
  const size_t handed = pagesEnd - written_;
  const size_t carried = filled_ - handed;
  out_ = writer_->HandOver(handed, carried, false);
  written_ += handed;
  filled_ = carried;
}

// Hands over every entry held, the last of the output.
void Compiler::HandOverAll() {
  if (!writer_ || filled_ == 0) return;
  out_ = writer_->HandOver(filled_, 0, true);
  written_ += filled_;
  filled_ = 0;
}

// Takes back the entries from `dataSize` bytes on, those of a refused list.
void Compiler::DropEntriesFrom(size_t dataSize) {
  if (dataSize >= written_) {
    filled_ = dataSize - written_;
    return;
  }
  int error = writer_->Drain();
  filled_ = 0;
  written_ = dataSize;
  const auto size = static_cast<off_t>(dataSize);
  if (error == 0 && (ftruncate(output_, size) != 0 || lseek(output_, size, SEEK_SET) < 0)) {
    error = errno;
  }
  writer_->Rewind(dataSize, error);
}

bool Compiler::Finish() {
  if (!writer_) return true;
  HandOverAll();
  outputError_ = writer_->Drain();
  writer_->Stop();
  return outputError_ == 0;
}

void Compiler::CheckDuplicates() {
  // No entry follows: the last are written while the addresses are sorted.
  HandOverAll();
  warnings_ += static_cast<int>(duplicates_.Report(listNames_, kShownWarnings, messages_));
}

bool WriteReplacing(const std::string& path, std::string_view data, std::string& error) {
  ReplacingFile file;
  if (!file.Open(path, error)) return false;
  if (!file.Write(data)) {
    error = file.WriteFailure(errno);
    return false;
  }
  return file.Commit(error);
}

}  // namespace nodelist
