// The system call part of the confinement: a seccomp filter built through
// libseccomp from the calls' names, so that each architecture gets its own
// numbers and a name it lacks (open, poll, the _time64 calls) is passed over.
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/confinement/confinement.h"

namespace confinement {

namespace {

// What every confined program does: serve its open descriptors, keep time,
// manage memory and signals, and end.
constexpr std::string_view kEveryProgram[] = {
    // reads and writes on open descriptors
    "read", "readv", "pread64", "write", "writev", "pwrite64", "recv", "recvfrom", "send", "sendto",
    "shutdown", "close", "lseek", "_llseek", "fcntl", "fcntl64",
    // waiting for them
    "poll", "ppoll", "ppoll_time64", "select", "_newselect", "pselect6", "pselect6_time64",
    // what a file is, and the names in a folder, for the case-blind lookup
    "fstat", "fstat64", "newfstatat", "fstatat64", "stat", "stat64", "lstat", "lstat64", "statx",
    "getdents", "getdents64", "readlink", "readlinkat", "access", "faccessat", "faccessat2",
    "getcwd",
    // clocks and sleeps
    "clock_gettime", "clock_gettime64", "clock_getres", "clock_getres_time64", "gettimeofday",
    "time", "nanosleep", "clock_nanosleep", "clock_nanosleep_time64",
    // memory (mmap and mprotect are allowed below, without PROT_EXEC)
    "brk", "munmap", "mremap", "madvise",
    // signals, and locks the C library takes
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigreturn", "sigaltstack", "restart_syscall",
    "getpid", "gettid", "futex", "futex_time64", "sched_yield", "getrandom",
    // the end
    "exit", "exit_group"};

// The compiler's own: it makes the new data file beside the old one, names
// it, renames it over the old and removes what it leaves, on a writer thread.
constexpr std::string_view kCompilerOnly[] = {
    // the new file, its mode and owner, its name, the old one's place
    "ftruncate", "ftruncate64", "fsync", "fdatasync", "sync_file_range", "sync_file_range2",
    "arm_sync_file_range", "fadvise64", "fadvise64_64", "arm_fadvise64_64", "fchmod", "fchown",
    "fchown32", "link", "linkat", "rename", "renameat", "renameat2", "unlink", "unlinkat",
    // update's folder for what it used
    "mkdir", "mkdirat",
    // the writer's thread
    "set_robust_list", "rseq", "sched_getaffinity", "prlimit64", "getrlimit", "ugetrlimit",
    "membarrier"};

// Calls only an attacker makes of a door that has started: another program,
// another process, the network, the kernel's own machinery. The process is
// killed at once rather than told no, so it cannot go on trying.
constexpr std::string_view kKilled[] = {
    // another program, another process, another's memory
    "execve", "execveat", "fork", "vfork", "ptrace", "process_vm_readv", "process_vm_writev",
    "pidfd_open", "pidfd_getfd", "kcmp",
    // the network
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",
    // the file system's shape, and devices
    "mount", "umount", "umount2", "move_mount", "open_tree", "fsopen", "fsmount", "pivot_root",
    "chroot", "unshare", "setns", "mknod", "mknodat",
    // the kernel's own machinery
    "init_module", "finit_module", "delete_module", "kexec_load", "kexec_file_load", "bpf",
    "perf_event_open", "keyctl", "add_key", "request_key", "userfaultfd", "io_uring_setup",
    "personality", "reboot", "swapon", "swapoff", "iopl", "ioperm",
    // another identity
    "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid", "setgroups", "setuid32",
    "setgid32", "setreuid32", "setregid32", "setresuid32", "setresgid32", "setgroups32", "capset"};

// The terminal requests of the lines and the sysop's console: modes, window
// size, modem lines, queues.
constexpr unsigned long kTerminalRequests[] = {
    TCGETS,   TCSETS, TCSETSW, TCSETSF, TIOCGWINSZ, TIOCMGET, TIOCMSET, TIOCMBIS,
    TIOCMBIC, TCSBRK, TCFLSH,  TCXONC,  FIONREAD,   TIOCOUTQ, FIONBIO,  TIOCGPGRP};

#if defined(PATHMERE_SANITIZED_BUILD)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A comparison of the call's argument `index`: for SCMP_CMP_MASKED_EQ,
// `a` is the mask and `b` the value.
scmp_arg_cmp Argument(unsigned index, scmp_compare comparison, uint64_t a, uint64_t b = 0) {
  return {index, comparison, a, b};
}

class Filter {
 public:
  explicit Filter(uint32_t otherwise) : context_(seccomp_init(otherwise)) {}
  ~Filter() {
    if (context_) seccomp_release(context_);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  bool ok() const { return context_ != nullptr && problem_.empty(); }
  const std::string& problem() const { return problem_; }
  scmp_filter_ctx context() { return context_; }

  // `action` for the call `name` (when `condition` holds); a name this
  // architecture has no such call for is passed over.
  void Add(uint32_t action, std::string_view name) { Add(action, name, 0, nullptr); }
  void Add(uint32_t action, std::string_view name, const scmp_arg_cmp& condition) {
    Add(action, name, 1, &condition);
  }

 private:
  // The condition is passed by reference: ARM's ABI for the structure by
  // value changed once, and the compiler says so at every call.
  void Add(uint32_t action, std::string_view name, unsigned count, const scmp_arg_cmp* condition) {
    if (!context_ || !problem_.empty()) return;
    const std::string text(name);
    const int number = seccomp_syscall_resolve_name(text.c_str());
    if (number == __NR_SCMP_ERROR || number < 0) return;
    const int added = seccomp_rule_add_array(context_, action, number, count, condition);
    if (added != 0) problem_ = "seccomp: " + text + ": " + std::strerror(-added);
  }

  scmp_filter_ctx context_;
  std::string problem_;
};

void AddEveryProgram(Filter& filter) {
  for (std::string_view name : kEveryProgram) filter.Add(SCMP_ACT_ALLOW, name);
  // Memory, but no new code: a mapping or a change of one that could run.
  for (std::string_view name : {"mmap", "mmap2", "mprotect"})
    filter.Add(SCMP_ACT_ALLOW, name, Argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  // A signal to itself only: raise() for the default end of a fatal signal.
  filter.Add(SCMP_ACT_ALLOW, "tgkill", Argument(0, SCMP_CMP_EQ, static_cast<uint64_t>(getpid())));
  for (unsigned long request : kTerminalRequests)
    filter.Add(SCMP_ACT_ALLOW, "ioctl", Argument(1, SCMP_CMP_MASKED_EQ, 0xFFFFFFFF, request));
  // Typing into a terminal, or the console's own requests: only an attacker.
  filter.Add(SCMP_ACT_KILL_PROCESS, "ioctl", Argument(1, SCMP_CMP_MASKED_EQ, 0xFFFFFFFF, TIOCSTI));
  filter.Add(SCMP_ACT_KILL_PROCESS, "ioctl",
             Argument(1, SCMP_CMP_MASKED_EQ, 0xFFFFFFFF, TIOCLINUX));
  // clone3's flags are out of the filter's reach: told it does not exist,
  // the C library falls back to clone, whose flags are checked.
  filter.Add(SCMP_ACT_ERRNO(ENOSYS), "clone3");
  filter.Add(SCMP_ACT_ERRNO(ENOSYS), "openat2");
}

// Opening for reading only, whatever Landlock allows: no file is made,
// truncated or written through a new descriptor.
void AddReadOnlyOpening(Filter& filter) {
  constexpr uint64_t kMask = O_ACCMODE | O_CREAT | O_TRUNC;
  filter.Add(SCMP_ACT_ALLOW, "openat", Argument(2, SCMP_CMP_MASKED_EQ, kMask, O_RDONLY));
  filter.Add(SCMP_ACT_ALLOW, "open", Argument(1, SCMP_CMP_MASKED_EQ, kMask, O_RDONLY));
}

// The sanitizers' own: UBSan tells readable memory by writing it to a pipe,
// and LeakSanitizer stops the process at its end with a tracer that shares
// its memory and attaches to its threads.
void AddSanitizers(Filter& filter) {
  for (std::string_view name : {"pipe", "pipe2", "wait4", "waitpid", "prctl", "getppid"})
    filter.Add(SCMP_ACT_ALLOW, name);
  const auto self = static_cast<uint64_t>(getpid());
  filter.Add(SCMP_ACT_ALLOW, "ptrace", Argument(1, SCMP_CMP_EQ, self));
  filter.Add(SCMP_ACT_KILL_PROCESS, "ptrace", Argument(1, SCMP_CMP_NE, self));
  filter.Add(SCMP_ACT_ALLOW, "clone", Argument(0, SCMP_CMP_MASKED_EQ, CLONE_VM, CLONE_VM));
  filter.Add(SCMP_ACT_KILL_PROCESS, "clone", Argument(0, SCMP_CMP_MASKED_EQ, CLONE_VM, 0));
}

void AddKilled(Filter& filter, Calls calls) {
  for (std::string_view name : kKilled) {
    if (!(kSanitized && name == "ptrace")) filter.Add(SCMP_ACT_KILL_PROCESS, name);
  }
  if (kSanitized) {
    AddSanitizers(filter);
  } else if (calls == Calls::Compiler) {
    // A thread of its own for the writer: a clone that shares everything.
    filter.Add(SCMP_ACT_ALLOW, "clone",
               Argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    filter.Add(SCMP_ACT_KILL_PROCESS, "clone", Argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  } else {
    filter.Add(SCMP_ACT_KILL_PROCESS, "clone");
  }
}

}  // namespace

std::string FilterSystemCalls(Calls calls) {
  // A call not named fails with EPERM: a library on a path nobody foresaw
  // gets an error it can report, and the call does nothing.
  Filter filter(SCMP_ACT_ERRNO(EPERM));
  if (!filter.ok()) return "seccomp: cannot make a filter";
  // Calls of another architecture's numbering (i386's on x86-64) end it.
  seccomp_attr_set(filter.context(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  AddEveryProgram(filter);
  AddKilled(filter, calls);
  if (calls == Calls::Compiler) {
    for (std::string_view name : kCompilerOnly) filter.Add(SCMP_ACT_ALLOW, name);
    // Where Landlock keeps it to its folders.
    filter.Add(SCMP_ACT_ALLOW, "openat");
    filter.Add(SCMP_ACT_ALLOW, "open");
  } else {
    AddReadOnlyOpening(filter);
  }
  if (!filter.ok()) return filter.problem();
  const int loaded = seccomp_load(filter.context());
  return loaded == 0 ? "" : std::string("seccomp: ") + std::strerror(-loaded);
}

}  // namespace confinement
