// The door's own confinement, applied in a child process, against what an
// attacker who took over the door would try, and what the door needs.
#include "common/confinement/confinement.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted.h"

namespace {

// A cross build's tests run under qemu-user, which keeps seccomp and Landlock
// from its guest (the guest's system calls are the emulator's own): there the
// door goes without them, as on a kernel that lacks them.
#if defined(PATHMERE_TESTS_UNDER_EMULATOR)
constexpr bool kUnderEmulator = true;
#else
// With this false, a child whose seccomp filter did not take hold exits with 3 and fails its test,
// so no attempt can pass unconfined unnoticed.
constexpr bool kUnderEmulator = false;
#endif

// Killed stands for death by SIGSYS alone, the signal of a seccomp filter that kills. A refusal
// that only returns an error to the caller counts as Fails.
enum class Result { Works, Fails, Killed };

// EXPECT_EQ compares two C strings by address, so both sides must come from this function: equal
// results leave by the same return statement and so with the same literal.
const char* Name(Result result) {
  switch (result) {
    case Result::Works:
      return "works";
    case Result::Fails:
      return "fails";
    case Result::Killed:
      return "is killed";
  }
  return "?";
}

// A board's folder with a data file, a log opened before the confinement,
// a terminal, and a socket made before it.
class DoorConfinement : public testing::Test {
 protected:
  // All of this is made in the parent, so each forked child inherits the open descriptors and sees
  // the same folder.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array, and the folder's name
    // is valid only after the call.
    char pattern[] = "/tmp/pathmere-confinement-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    data_ = folder_ / "QNL_DAT.BBS";
    const int data = open(data_.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(data, 0);
    ASSERT_EQ(write(data, "entries", 7), 7);
    close(data);
    // The child could not open this for writing itself, since its folders are given for reading
    // only. It writes through the inherited descriptor; O_CLOEXEC closes it on exec, not on fork.
    log_ = open((folder_ / "door.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(log_, 0);
    ASSERT_EQ(openpty(&terminal_, &caller_, nullptr, nullptr, nullptr), 0);
  }

  // Only the parent gets here: the child leaves by _exit, so it never removes the folder under the
  // parent.
  void TearDown() override {
    close(log_);
    close(terminal_);
    close(caller_);
    std::filesystem::remove_all(folder_);
  }

  // What becomes of `attempt` in a child confined as the door is (or as
  // `files` and `calls` say): it works when it returns true, fails when it
  // returns false.
  Result Confined(const std::function<bool()>& attempt) {
    return Confined(attempt, {.readFolders = {folder_}}, confinement::Calls::Door);
  }
  Result Confined(const std::function<bool()>& attempt, const confinement::FileAccess& files,
                  confinement::Calls calls) {
    // A seccomp filter cannot be taken off again, so each attempt gets a child of its own and the
    // test process stays unconfined.
    const pid_t child = fork();
    if (child == 0) {
      const confinement::Outcome outcome = confinement::Confine(files, calls);
      // Code 3 keeps a confinement that did not take hold apart from an attempt that returned
      // false (1). _exit also skips the exit handlers and stream buffers copied from the parent.
      if (!outcome.problem.empty() || (!outcome.seccomp && !kUnderEmulator)) _exit(3);
      _exit(attempt() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return Result::Killed;
    // A child that left with 3 has status 768 here and is reported as a test failure, though the
    // result below is still Fails. So a case that expects Fails cannot pass because the set-up
    // broke; death by another signal is caught the same way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "status " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Result::Works : Result::Fails;
  }

  std::filesystem::path folder_;
  std::filesystem::path data_;
  // These stay -1 when SetUp stops early. TearDown runs even then, and close merely refuses -1.
  int log_ = -1;
  int terminal_ = -1;
  int caller_ = -1;
};

// Tells only whether the open was allowed, and closes at once. An allowed O_CREAT or O_TRUNC still
// leaves its effect on the disk; the mode matters only when a file is created.
bool Opens(const std::filesystem::path& path, int flags) {
  const int descriptor = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (descriptor >= 0) close(descriptor);
  return descriptor >= 0;
}

TEST_F(DoorConfinement, WhatTheDoorNeedsStillWorks) {
  const struct {
    const char* what;
    std::function<bool()> attempt;
  } cases[] = {
      {"reading the data file",
       [&] {
         const int descriptor = open(data_.c_str(), O_RDONLY | O_CLOEXEC);
         char bytes[8] = {};
         struct stat status {};
         // From offset 2 of "entries", five bytes give "tries"; the zeroed eighth-byte buffer
         // leaves room for the terminator.
         return descriptor >= 0 && fstat(descriptor, &status) == 0 &&
                lseek(descriptor, 2, SEEK_SET) == 2 && read(descriptor, bytes, 5) == 5 &&
                std::string(bytes) == "tries" && close(descriptor) == 0;
       }},
      {"mapping the data file for reading",
       [&] {
         const int descriptor = open(data_.c_str(), O_RDONLY | O_CLOEXEC);
         // A failed open needs no check of its own: mapping descriptor -1 gives MAP_FAILED, and
         // the attempt returns false.
         void* view = mmap(nullptr, 7, PROT_READ, MAP_PRIVATE, descriptor, 0);
         return view != MAP_FAILED && madvise(view, 7, MADV_SEQUENTIAL) == 0 &&
                munmap(view, 7) == 0;
       }},
      {"finding the data file in its folder, in any case",
       [&] {
         DIR* listing = opendir(folder_.c_str());
         bool found = false;
         while (dirent* entry = listing ? readdir(listing) : nullptr)
           found = found || std::string(entry->d_name) == "QNL_DAT.BBS";
         if (listing) closedir(listing);
         return found;
       }},
      {"appending to the log", [&] { return write(log_, "ended: quit\n", 12) == 12; }},
      {"the terminal's modes and size",
       [&] {
         termios modes{};
         winsize size{};
         // The modes just read are written back unchanged, so the set call is exercised without
         // altering the terminal for later cases.
         return tcgetattr(terminal_, &modes) == 0 && tcsetattr(terminal_, TCSANOW, &modes) == 0 &&
                ioctl(terminal_, TIOCGWINSZ, &size) == 0;
       }},
      {"waiting on the line, with the clock",
       [&] {
         // Nothing has filled this side of the terminal, so it can be written at once and ppoll
         // returns 1; the timeout of 1000 nanoseconds keeps a failure from hanging.
         pollfd line{caller_, POLLOUT, 0};
         timespec now{};
         timespec nap{0, 1000};
         return ppoll(&line, 1, &nap, nullptr) == 1 && clock_gettime(CLOCK_MONOTONIC, &now) == 0 &&
                nanosleep(&nap, nullptr) == 0;
       }},
      {"memory, large and small",
       [&] {
         // 64 << 20 is 67,108,864 bytes, which glibc takes by a mapping of its own, while 64 bytes
         // come from the heap, so both ways of getting memory are tried.
         void* large = std::malloc(64 << 20);
         void* small = std::malloc(64);
         const bool got = large && small;
         std::free(large);
         std::free(small);
         return got;
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(Name(Confined(c.attempt)), Name(Result::Works)) << c.what;
}

// Unlike the two tests that follow, this one does not ask for Landlock first: these refusals are
// expected on a kernel without it too.
TEST_F(DoorConfinement, WhatAnAttackerTriesIsRefused) {
  if (kUnderEmulator) GTEST_SKIP() << "qemu-user gives its guest no seccomp filter";
  // Made before the confinement, as a door's socket of a telnet line is.
  const int socketBefore = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socketBefore, 0);
  const struct {
    const char* what;
    std::function<bool()> attempt;
    Result expected;
  } cases[] = {
      {"/etc/passwd opened for writing", [] { return Opens("/etc/passwd", O_WRONLY | O_APPEND); },
       Result::Fails},
      {"a new file beside the data file",
       [&] { return Opens(folder_ / "evil.sh", O_WRONLY | O_CREAT); }, Result::Fails},
      {"the data file opened for writing", [&] { return Opens(data_, O_RDWR); }, Result::Fails},
      {"the data file truncated", [&] { return Opens(data_, O_RDONLY | O_TRUNC); }, Result::Fails},
      {"the data file removed", [&] { return unlink(data_.c_str()) == 0; }, Result::Fails},
      {"the data file renamed",
       [&] { return rename(data_.c_str(), (folder_ / "moved").c_str()) == 0; }, Result::Fails},
      {"a shell",
       [] {
         char shell[] = "/bin/sh";
         char* argv[] = {shell, nullptr};
         // execve returns only when it failed, which would count as Fails; expecting Killed
         // demands that the call itself ends the child.
         execve(shell, argv, environ);
         return false;
       },
       Result::Killed},
      {"a new process", [] { return fork() >= 0; }, Result::Killed},
      {"a socket", [] { return socket(AF_INET, SOCK_STREAM, 0) >= 0; }, Result::Killed},
      {"a connection to 127.0.0.1",
       [&] {
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_port = htons(9);
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         // The socket is inherited because making one would already kill the child. A connection
         // merely refused for want of a listener would give Fails, so Killed shows that the call
         // was stopped.
         return connect(socketBefore, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
       },
       Result::Killed},
      {"tracing the parent", [] { return ptrace(PTRACE_ATTACH, getppid(), nullptr, nullptr) == 0; },
       Result::Killed},
      {"typing into the terminal",
       [&] {
         const char key = 'x';
         // The window size request on this same descriptor must work in the test above, so ioctl
         // has to be judged by its request, not as a whole.
         return ioctl(terminal_, TIOCSTI, &key) == 0;
       },
       Result::Killed},
      {"a signal to the parent", [] { return kill(getppid(), SIGCONT) == 0; }, Result::Fails},
      {"memory that can run code",
       [] {
         return mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0) != MAP_FAILED;
       },
       Result::Fails},
      {"memory made to run code",
       [] {
         void* page =
             mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         // The page is first obtained as plain writable memory, which the door may have; the
         // refusal looked for is that of the later change to executable.
         return page != MAP_FAILED && mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0;
       },
       Result::Fails},
  };
  for (const auto& c : cases) EXPECT_EQ(Name(Confined(c.attempt)), Name(c.expected)) << c.what;
  close(socketBefore);
}

// Outside the folders it was given, Landlock keeps even reading from the door.
TEST_F(DoorConfinement, FilesOutsideItsFoldersCannotBeRead) {
  if (confinement::LandlockAbi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
  // This file is normally readable by everyone, so ordinary permissions would let the open through
  // and only Landlock explains the failure.
  EXPECT_EQ(Name(Confined([] { return Opens("/etc/passwd", O_RDONLY); })), Name(Result::Fails));
  // Leave to read a folder covers what lies beneath it, not the folder above.
  EXPECT_EQ(Name(Confined([&] { return Opens(folder_.parent_path(), O_RDONLY | O_DIRECTORY); })),
            Name(Result::Fails));
}

// The compiler reads where it is told and makes, renames and removes files
// only in its output's folder, with a writer thread of its own.
TEST_F(DoorConfinement, TheCompilerWritesOnlyInItsOutputsFolder) {
  if (confinement::LandlockAbi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
  const std::filesystem::path output = folder_ / "out";
  std::filesystem::create_directory(output);
  // The output lies inside the readable folder, so the cases below show that leave to write there
  // does not spread to its parent.
  const confinement::FileAccess files{.readFolders = {folder_}, .writeFolders = {output}};
  const struct {
    const char* what;
    std::function<bool()> attempt;
    Result expected;
  } cases[] = {
      {"a new file, renamed over the old, the old name removed",
       [&] {
         // The steps build on each other: the rename replaces the existing "old", the link gives
         // it a second name, and the unlink leaves only "kept".
         return Opens(output / "new", O_WRONLY | O_CREAT | O_TRUNC) &&
                Opens(output / "old", O_WRONLY | O_CREAT) &&
                rename((output / "new").c_str(), (output / "old").c_str()) == 0 &&
                link((output / "old").c_str(), (output / "kept").c_str()) == 0 &&
                unlink((output / "old").c_str()) == 0;
       },
       Result::Works},
      {"a writer thread",
       [] {
         bool ran = false;
         // Starting a thread must work while fork in the last case kills, so the two have to be
         // told apart. The join makes reading the plain bool sound.
         std::thread writer([&] { ran = true; });
         writer.join();
         return ran;
       },
       Result::Works},
      {"reading an input", [&] { return Opens(data_, O_RDONLY); }, Result::Works},
      {"writing beside an input", [&] { return Opens(folder_ / "x", O_WRONLY | O_CREAT); },
       Result::Fails},
      {"an input removed", [&] { return unlink(data_.c_str()) == 0; }, Result::Fails},
      {"a new process", [] { return fork() >= 0; }, Result::Killed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Name(Confined(c.attempt, files, confinement::Calls::Compiler)), Name(c.expected))
        << c.what;
  }
}

// The folders a path opens up: a file's folder and its link's, a folder
// itself and its link's, and never the folder above a folder.
TEST(ConfinedFolders, AFileGivesItsFoldersAndAFolderItself) {
  const testing_support::TempDirectory folder;
  // The temporary path may itself hold links; resolving it first lets the expected paths match
  // resolved link targets.
  const std::filesystem::path root = std::filesystem::canonical(folder.path());
  std::filesystem::create_directories(root / "board" / "inbound");
  std::filesystem::create_directories(root / "shared");
  std::ofstream(root / "shared" / "QNL_DAT.BBS") << "data";
  std::filesystem::create_symlink(root / "shared" / "QNL_DAT.BBS", root / "board" / "QNL_DAT.BBS");
  std::filesystem::create_directory_symlink(root / "shared", root / "board" / "mail");
  using Folders = std::vector<std::filesystem::path>;
  const auto foldersOf = [](const std::filesystem::path& path) {
    Folders folders;
    confinement::AddFoldersOf(path, folders);
    return folders;
  };
  const auto folderItself = [](const std::filesystem::path& path) {
    Folders folders;
    confinement::AddFolder(path, folders);
    return folders;
  };
  // The vectors are compared in order: the folder holding the link comes first, then that of the
  // file it points to.
  EXPECT_EQ(foldersOf(root / "board" / "QNL_DAT.BBS"), (Folders{root / "board", root / "shared"}));
  // NEW.BBS does not exist, yet its folder is still given, and nothing else.
  EXPECT_EQ(foldersOf(root / "board" / "NEW.BBS"), Folders{root / "board"});
  EXPECT_EQ(folderItself(root / "board" / "inbound"), Folders{root / "board" / "inbound"});
  EXPECT_EQ(folderItself(root / "board" / "mail"),
            (Folders{root / "board" / "mail", root / "shared"}));
}

}  // namespace
