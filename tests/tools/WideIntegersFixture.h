#pragma once
// An MDF file of 64-bit integer channels whose values a double cannot hold,
// beside channels that are no integers, four records 10 ms apart:
//   U64   unsigned 64 bits: 2^53 + 1, 2^63 - 1, 2^64 - 1, 7
//   S64   signed 64 bits:   2^53 + 1, 2^63 - 1, -(2^53 + 1), -2^63
//   Half  U64's numbers through the linear conversion 0.5 x
//   Real  a double:         2^53 + 1 (stored as 2^53), 1E17, 0.25, -3
#include <cstdint>
#include <string>
#include <vector>

#include "MdfFixture.h"

namespace widefix {

inline const uint64_t kUnsigned[4] = {(uint64_t{1} << 53) + 1, INT64_MAX, UINT64_MAX, 7};
inline const int64_t kSigned[4] = {(int64_t{1} << 53) + 1, INT64_MAX, -((int64_t{1} << 53) + 1), INT64_MIN};
inline const double kReal[4] = {9007199254740993.0, 1e17, 0.25, -3};

// Each channel's values as the data table and the CSV export write them.
inline const std::vector<std::string> kUnsignedTexts = {"9007199254740993", "9223372036854775807",
                                                        "18446744073709551615", "7"};
inline const std::vector<std::string> kSignedTexts = {"9007199254740993", "9223372036854775807", "-9007199254740993",
                                                      "-9223372036854775808"};
// Values that are no whole numbers of their own keep the 15 digits of any number.
inline const std::vector<std::string> kHalfTexts = {"4.5035996273705E15", "4.61168601842739E18", "9.22337203685478E18",
                                                    "3.5"};
inline const std::vector<std::string> kRealTexts = {"9.00719925474099E15", "1E17", "0.25", "-3"};

inline mdffix::File File() {
  mdffix::Channel half = mdffix::Linear("Half", 192, 64, "", 0, 0.5);
  mdffix::File file;
  file.groups.push_back(mdffix::TimedGroup(
      0.01, 4, {mdffix::Ch("U64", 0, 64, 64), mdffix::Ch("S64", 1, 128, 64), half, mdffix::Ch("Real", 3, 256, 64)}, 40,
      [](uint32_t r, std::vector<uint8_t>& record) {
        mdffix::PutBits(record, 64, 64, kUnsigned[r]);
        mdffix::PutBits(record, 128, 64, uint64_t(kSigned[r]));
        mdffix::PutBits(record, 192, 64, kUnsigned[r]);
        mdffix::PutF64(record, 32, kReal[r]);
      }));
  return file;
}

inline bool Write(const std::string& path) { return mdffix::WriteFile(File(), path); }

}  // namespace widefix
