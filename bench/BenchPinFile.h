#pragma once
// The PIN files of the benchmarks: one channel "Signal" sampled every
// millisecond, sample i at time i ms with value(i), and with raw bytes the
// value's 8 bytes once more. Written in blocks, so that a file of any
// length takes little memory; an existing file is kept.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PinFixture.h"

template <class Value>
std::string WriteBenchPinFile(const std::string& path, uint64_t samples, bool rawBytes, Value value) {
  if (std::filesystem::exists(path)) return path;
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec c;
  c.name = "Signal";
  c.rawSize = rawBytes ? 8 : 0;
  c.sampleCount = int64_t(samples);
  c.lastTime = uint32_t(samples - 1);
  spec.channels.push_back(c);
  const std::vector<uint8_t> head = fixtures::BuildPinFile(spec);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  const size_t record = rawBytes ? 20 : 12;  // time, value and the raw bytes
  std::vector<uint8_t> block(record * 65536);
  for (uint64_t i = 0; i < samples;) {
    const uint64_t n = std::min<uint64_t>(65536, samples - i);
    for (uint64_t k = 0; k < n; ++k) {
      const uint32_t t = uint32_t(i + k);
      const double v = value(i + k);
      std::memcpy(&block[k * record], &t, 4);
      std::memcpy(&block[k * record + 4], &v, 8);
      if (rawBytes) std::memcpy(&block[k * record + 12], &v, 8);
    }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * record));
    i += n;
  }
  return path;
}
