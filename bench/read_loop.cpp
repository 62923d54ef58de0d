// Reads a file to its end in large read() calls into one buffer and prints the
// bytes read: the cost of reading a file, the floor of any search over it.
// The buffer starts at a page, as the file's pieces do: a copy between
// addresses aligned differently can run several times slower.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_loop FILE\n");
    return 2;
  }
  const int descriptor = open(argv[1], O_RDONLY);
  if (descriptor < 0) return 1;
  constexpr size_t kPiece = 1 << 20;
  const std::unique_ptr<char, decltype(&std::free)> buffer(
      static_cast<char*>(std::aligned_alloc(4096, kPiece)), &std::free);
  if (!buffer) return 1;
  long long total = 0;
  for (ssize_t got; (got = read(descriptor, buffer.get(), kPiece)) != 0; total += got) {
    if (got < 0) return 1;
  }
  std::printf("%lld\n", total);
  return 0;
}
