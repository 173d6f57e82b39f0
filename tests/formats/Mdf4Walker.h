/*
 * Decodes a whole file image held in a string, with no state kept between calls. Walk follows the
 * links from the header block to the data groups and, in each, to the channels, and ReadBlock
 * validates each block before its fields are used. Raw then takes a channel's number out of one
 * record and Convert turns it into the physical value. One error string is passed through all of
 * this: once it is set, further block reads fail and the loops end. A caller should therefore look
 * at File::error first, since the groups may be incomplete.
 */
#pragma once
// A small reader of the MDF 4 blocks the writer produces, written from the
// ASAM MDF 4 layout and independent of the program's code: it walks
// ##HD, ##DG, ##CG, ##CN, ##CC, ##TX and ##DT, checks that every block
// starts on an 8-byte boundary inside the file, and decodes the samples.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace mdf4walk {

// `at` is the block's offset in the file, while offsets into `data` count from the end of the link
// list, so they don't shift with the number of links.
struct Block {
  std::string type;
  uint64_t at = 0, length = 0;
  std::vector<uint64_t> links;
  std::string data;  // the bytes after the links
};

struct Channel {
  std::string name, unit;
  uint8_t type = 0, sync = 0, dataType = 0, bitOffset = 0;
  uint32_t byteOffset = 0, bits = 0;
  uint8_t ccType = 255;  // none
  std::vector<double> ccValues;
  std::vector<double> values;  // physical
};

struct Group {
  uint64_t records = 0;
  uint32_t dataBytes = 0;
  std::string comment;
  std::vector<Channel> channels;  // master first
};

struct File {
  std::string error;  // empty when the walk succeeded
  uint64_t startTime = 0;
  int16_t zoneMinutes = 0, dstMinutes = 0;
  uint8_t timeFlags = 0;
  std::string history;  // text of the file history's ##MD
  uint64_t historyAt = 0, fileHistoryAt = 0;
  std::vector<Group> groups;
};

// The readers below copy bytes in host order, so they rely on a little-endian machine. A read past
// the end gives 0 and sets no error.
inline uint64_t U64(const std::string& s, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= s.size()) std::memcpy(&v, s.data() + at, 8);
  return v;
}
inline uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= s.size()) std::memcpy(&v, s.data() + at, 4);
  return v;
}
inline uint16_t U16(const std::string& s, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= s.size()) std::memcpy(&v, s.data() + at, 2);
  return v;
}
inline double F64(const std::string& s, size_t at) {
  double v = 0;
  if (at + 8 <= s.size()) std::memcpy(&v, s.data() + at, 8);
  return v;
}

// Also returns false when `error` was already set on entry, so the first failure stays visible.
// The 24 bytes checked here are the fixed header: type, length and link count.
inline bool ReadBlock(const std::string& file, uint64_t at, const char* type, Block& b, std::string& error) {
  if (at % 8 != 0)
    error = std::string(type) + " at " + std::to_string(at) + " is not 8-byte aligned";
  else if (at + 24 > file.size())
    error = std::string(type) + " lies beyond the file";
  else if (file.compare(at, 4, type) != 0)
    error = "expected " + std::string(type) + " at " + std::to_string(at);
  if (!error.empty()) return false;
  b.type = type;
  b.at = at;
  b.length = U64(file, at + 8);
  uint64_t links = U64(file, at + 16);
  // The length covers header, links and data: with 2 links it must be at least 24 + 16 = 40. A
  // smaller one would make the size passed to substr below wrap around.
  if (b.length < 24 + 8 * links || at + b.length > file.size()) {
    error = std::string(type) + " length out of range";
    return false;
  }
  b.links.clear();
  for (uint64_t i = 0; i < links; ++i) b.links.push_back(U64(file, at + 24 + 8 * i));
  b.data = file.substr(at + 24 + 8 * links, b.length - 24 - 8 * links);
  return true;
}

// A zero link means no text and is no error. The text ends at the first zero byte, which drops the
// padding.
inline std::string Text(const std::string& file, uint64_t at, const char* type, std::string& error) {
  if (at == 0) return {};
  Block b;
  if (!ReadBlock(file, at, type, b, error)) return {};
  return b.data.substr(0, b.data.find('\0'));
}

inline double Raw(const std::string& rec, const Channel& c) {
  size_t at = c.byteOffset;
  switch (c.dataType) {
    case 0:
    case 2: {
      uint64_t w = 0;
      // Whole bytes touched by the field: bit offset 4 with 12 bits gives (4 + 12 + 7) / 8 = 2.
      size_t n = (c.bitOffset + c.bits + 7) / 8;
      if (at + n <= rec.size()) std::memcpy(&w, rec.data() + at, n);
      w >>= c.bitOffset;
      // Shifting by 64 would be undefined, so a full-width value skips the mask.
      if (c.bits < 64) w &= (1ull << c.bits) - 1;
      // Sign extension: 12 bits holding 0xFFF get all higher bits set and give -1.
      if (c.dataType == 2 && c.bits < 64 && (w >> (c.bits - 1)) & 1) return double(int64_t(w | (~0ull << c.bits)));
      return double(w);
    }
    case 4:
      if (c.bits == 32) {
        float f = 0;
        std::memcpy(&f, rec.data() + at, 4);
        return f;
      }
      return F64(rec, at);
    default:
      return std::nan("");
  }
}

// Type 1 is linear: {-10, 0.5} turns 30 into 5. Types not handled here, and 255 for none, return
// the raw number.
inline double Convert(const Channel& c, double x) {
  const auto& v = c.ccValues;
  switch (c.ccType) {
    case 1:
      return v[0] + v[1] * x;
    case 2:
      return (v[0] * x * x + v[1] * x + v[2]) / (v[3] * x * x + v[4] * x + v[5]);
    default:
      return x;
  }
}

inline File Walk(const std::string& file) {
  File f;
  std::string& e = f.error;
  if (file.size() < 64 || file.compare(0, 8, "MDF     ") != 0 || U16(file, 28) != 411) {
    e = "not an MDF 4.11 file";
    return f;
  }
  Block hd;
  if (!ReadBlock(file, 64, "##HD", hd, e)) return f;
  f.startTime = U64(hd.data, 0);
  f.zoneMinutes = static_cast<int16_t>(U16(hd.data, 8));
  f.dstMinutes = static_cast<int16_t>(U16(hd.data, 10));
  f.timeFlags = static_cast<uint8_t>(hd.data[12]);
  f.fileHistoryAt = hd.links[1];
  Block fh;
  if (!ReadBlock(file, hd.links[1], "##FH", fh, e)) return f;
  f.historyAt = fh.links[1];
  f.history = Text(file, fh.links[1], "##MD", e);
  for (uint64_t dgAt = hd.links[0]; dgAt != 0 && e.empty();) {
    Block dg, cg, dt;
    if (!ReadBlock(file, dgAt, "##DG", dg, e) || !ReadBlock(file, dg.links[1], "##CG", cg, e) ||
        !ReadBlock(file, dg.links[2], "##DT", dt, e))
      return f;
    // The block's end rounded up to 8 must still be in the file: an end at 250 needs 256 bytes.
    if ((dt.at + dt.length + 7) / 8 * 8 > file.size()) {
      e = "##DT padding missing";
      return f;
    }
    Group g;
    g.records = U64(cg.data, 8);
    g.dataBytes = U32(cg.data, 24);
    g.comment = Text(file, cg.links[5], "##TX", e);
    for (uint64_t cnAt = cg.links[1]; cnAt != 0 && e.empty();) {
      Block cn;
      if (!ReadBlock(file, cnAt, "##CN", cn, e)) return f;
      Channel c;
      c.name = Text(file, cn.links[2], "##TX", e);
      c.type = static_cast<uint8_t>(cn.data[0]);
      c.sync = static_cast<uint8_t>(cn.data[1]);
      c.dataType = static_cast<uint8_t>(cn.data[2]);
      c.bitOffset = static_cast<uint8_t>(cn.data[3]);
      c.byteOffset = U32(cn.data, 4);
      c.bits = U32(cn.data, 8);
      // The unit is read from the conversion block, so a channel without one has an empty unit.
      if (cn.links[4]) {
        Block cc;
        if (!ReadBlock(file, cn.links[4], "##CC", cc, e)) return f;
        c.unit = Text(file, cc.links[1], "##TX", e);
        c.ccType = static_cast<uint8_t>(cc.data[0]);
        uint16_t n = U16(cc.data, 6);
        for (uint16_t i = 0; i < n; ++i) c.ccValues.push_back(F64(cc.data, 24 + 8 * i));
      }
      // Must come before the samples are decoded, as Raw copies a 32-bit float without a bounds
      // check of its own.
      if (c.byteOffset + (c.bitOffset + c.bits + 7) / 8 > g.dataBytes) e = "channel " + c.name + " beyond its record";
      for (uint64_t r = 0; r < g.records && e.empty(); ++r) {
        // Records lie back to back: 21 records of 18 bytes need 378 bytes of data.
        if ((r + 1) * g.dataBytes > dt.data.size()) {
          e = "##DT shorter than its records";
          break;
        }
        c.values.push_back(Convert(c, Raw(dt.data.substr(r * g.dataBytes, g.dataBytes), c)));
      }
      g.channels.push_back(c);
      cnAt = cn.links[0];
    }
    f.groups.push_back(g);
    dgAt = dg.links[0];
  }
  return f;
}

}  // namespace mdf4walk
