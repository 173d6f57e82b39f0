// A command that writes a number of bytes to a new file with fwrite, through
// a buffer of the size the in-process floor uses: what a command writing an
// export's output costs at least, its own start and end included.
// Usage: write_bytes FILE BYTES
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long long left = std::atoll(argv[2]);
  std::vector<char> block(0x50000, '1');
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  while (left > 0) {
    const size_t n = left < static_cast<long long>(block.size()) ? static_cast<size_t>(left) : block.size();
    if (std::fwrite(block.data(), 1, n, f) != n) break;
    left -= static_cast<long long>(n);
  }
  return std::fclose(f) == 0 && left == 0 ? 0 : 1;
}
