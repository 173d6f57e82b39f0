// Runs a fuzz target without the fuzzing engine, in the test build: every
// seed input named on the command line (files, or folders of them), then a
// fixed number of variants of them made by small edits from a fixed random
// seed, so that every run feeds the same inputs. A fault stops the run under
// the sanitizers as it does under the engine.
// Usage: fuzz_<reader> [-variants=N] SEEDS...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

bool readFile(const std::filesystem::path& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// One to four edits of the kinds that break readers: a flipped bit, a byte
// set to a boundary value, bytes inserted, a range removed or repeated, the
// end cut off.
Bytes vary(const Bytes& seed, std::mt19937& random) {
  Bytes b = seed;
  auto below = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
  static const uint8_t kBoundaries[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (random() % 6) {
      case 0:
        if (!b.empty()) b[below(b.size())] ^= uint8_t(1u << (random() % 8));
        break;
      case 1:
        if (!b.empty()) b[below(b.size())] = kBoundaries[random() % std::size(kBoundaries)];
        break;
      case 2: {
        const size_t at = below(b.size() + 1), n = 1 + below(8);
        Bytes add(n);
        for (auto& x : add) x = uint8_t(random());
        b.insert(b.begin() + std::ptrdiff_t(at), add.begin(), add.end());
        break;
      }
      case 3: {
        const size_t at = below(b.size()), n = std::min(b.size() - at, 1 + below(16));
        b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
        break;
      }
      case 4: {
        const size_t at = below(b.size()), n = std::min(b.size() - at, 1 + below(16));
        const Bytes range(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
        b.insert(b.begin() + std::ptrdiff_t(below(b.size() + 1)), range.begin(), range.end());
        break;
      }
      default:
        b.resize(below(b.size() + 1));
        break;
    }
  }
  return b;
}

// As the engine does, never a null pointer, not even for the empty input.
void runOne(const Bytes& b) {
  static const uint8_t kNothing = 0;
  LLVMFuzzerTestOneInput(b.empty() ? &kNothing : b.data(), b.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t variants = 100;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-variants=", 0) == 0) {
      variants = std::strtoul(arg.c_str() + 10, nullptr, 10);
      continue;
    }
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const auto& f : files) {
      Bytes b;
      if (!readFile(f, b)) {
        std::fprintf(stderr, "cannot read %s\n", f.c_str());
        return 2;
      }
      seeds.push_back(std::move(b));
    }
  }
  seeds.emplace_back();  // the empty input
  for (const Bytes& s : seeds) runOne(s);
  std::mt19937 random(20260101);
  for (size_t i = 0; i < variants; ++i) {
    runOne(vary(seeds[i % seeds.size()], random));
  }
  std::printf("%zu seeds and %zu variants ran\n", seeds.size(), variants);
  return 0;
}
