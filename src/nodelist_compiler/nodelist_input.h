// Where a list's bytes come from: a text file, a pipe or device, or the list
// inside a ZIP archive. Read piece by piece, never more than kInputLimit bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace nodelist {

// Far above any real list; what an input may hold before it is refused.
inline constexpr size_t kInputLimit = 256u * 1024 * 1024;

// Bytes read front to back.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `room` bytes into `into`: how many, 0 at the end, -1 when
  // reading failed (then failure() says why).
  virtual long Read(char* into, size_t room) = 0;
  // Why the last Read failed, as "cannot read: ..." or "too large ...".
  virtual const std::string& failure() const = 0;
  // How many bytes it will likely give, when that is known before reading;
  // 0 otherwise.
  virtual size_t sizeHint() const { return 0; }
};

// A text held in memory.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  long Read(char* into, size_t room) override;
  const std::string& failure() const override { return failure_; }
  size_t sizeHint() const override { return text_.size(); }

 private:
  std::string_view text_;
  std::string failure_;
};

// What a text holds.
enum class ListKind { Nodelist, Nodediff, Other };

// One list given to the program. From a ZIP archive it takes the one member
// that holds a nodelist or nodediff, whatever its name; of a list and
// nodediffs (as a list's archive may carry last week's diff along), the one
// of the kind wanted.
class ListInput final : public ByteSource {
 public:
  ListInput();
  ~ListInput() override;
  ListInput(const ListInput&) = delete;
  ListInput& operator=(const ListInput&) = delete;

  // Opens a file, pipe or device by name. On failure `error` is the whole
  // message, "PATH: error: ...".
  // An ARC, ARJ, LHA or RAR archive is refused by name.
  bool Open(const std::string& path, std::string& error, ListKind wanted = ListKind::Nodelist);
  // Opens an archive that is held in memory whole (as one read from a pipe
  // must be, since an archive is read from its end).
  bool OpenArchive(const std::string& name, std::string archive, std::string& error,
                   ListKind wanted = ListKind::Nodelist);
  // What was taken from an archive and what passed over, when it held more
  // than one list or nodediff: "NAME: used MEMBER; passed over ..."; else empty.
  const std::string& choice() const { return choice_; }

  long Read(char* into, size_t room) override;
  const std::string& failure() const override { return failure_; }
  size_t sizeHint() const override { return sizeHint_; }

 private:
  struct Archive;
  long ReadDescriptor(char* into, size_t room);
  bool ReadWhole(std::string& bytes, size_t expected);

  std::string name_;
  int descriptor_ = -1;
  std::string peeked_;  // the bytes read to tell an archive from a text
  size_t peekedTaken_ = 0;
  std::unique_ptr<Archive> archive_;
  size_t total_ = 0;
  size_t sizeHint_ = 0;
  std::string failure_;
  std::string choice_;
};

// Reads a list whole into `text`, from a file or from a ZIP archive as
// ListInput does; `choice`, when given, is set to ListInput::choice().
bool ReadList(const std::string& path, std::string& text, std::string& error,
              ListKind wanted = ListKind::Nodelist, std::string* choice = nullptr);

}  // namespace nodelist
