/*
 * Turns the bytes gathered in `assembly` into a number, a physical value or text. SetupDecoder
 * comes first: it derives widths, masks and shifts and chooses the raw routine and the decoder.
 * GetRawValue then cuts out the value's bytes, GetRawNumber reads them as a number and GetValue
 * passes that through Convert, which SetRational, SetRationalTwoStage or SetTableConversion
 * prepares. TyvdCanFrameDecoder works out the same steps for a CAN channel in advance, as shifts
 * and masks on one 64-bit word.
 */
#include "recording/TyvdChannel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"

// Words of data bytes are taken and given back in machine order.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// For types 1 and 2 the length is already a count of bytes; the numeric types have fixed widths,
// and an unknown type keeps the width it had.
uint8_t ByteCountOf(uint8_t valueType, uint8_t bitLength, uint8_t current) {
  switch (valueType) {
    case 1:
    case 2:
      return bitLength;
    case 3:
    case 4:
    case 5:
      return 1;
    case 6:
    case 7:
    case 12:
      return 2;
    case 8:
    case 9:
    case 10:
      return 4;
    case 11:
      return 8;
    default:
      return current;
  }
}

// Seven decimal places, halves away from zero: a negative coefficient such
// as -40 must stay -40 (truncating v / 1E-7 + 0.5 would make it -39.9999999).
double RoundCoefficient(double v) {
  double scaled = std::fabs(v) / 1e-7 + 0.5;
  // Coefficients from about 9.2e11 on, infinities and NaN end up here.
  if (!std::isfinite(scaled) || scaled >= 9.2e18) {
    // Too large for the fixed-point rounding: seven significant digits instead.
    return StrToFloatDef(FloatToStrGeneral(v, 7), v);
  }
  return std::copysign(std::trunc(scaled) * 1e-7, v);
}

// Logical shifts of any count read from a recording: the bits shifted out
// are gone, so a count of the word's width or more leaves 0.
uint64_t ShiftLeft(uint64_t w, unsigned count) { return count < 64 ? w << count : 0; }
uint64_t ShiftRight(uint64_t w, unsigned count) { return count < 64 ? w >> count : 0; }

// A bit item's byte shifted right by its start bit, then masked.
uint8_t BitField(uint8_t byte, uint8_t position, uint8_t mask) {
  return static_cast<uint8_t>(ShiftRight(byte, position) & mask);
}

// The masked value word shifted left, then right.
uint64_t MaskAndShift(uint64_t w, uint32_t mask, uint8_t left, uint8_t right) {
  return ShiftRight(ShiftLeft(w & uint64_t(mask), left), right);
}

}  // namespace

// `valueType` and `canValueKind` exclude each other: setting one clears the other, so a channel
// set up again keeps nothing of its former kind.
void TyvdChannel::SetValueType(uint8_t code) {
  valueType = code >= 1 && code <= 12 ? code : 0;
  canValueKind = 0;
}

void TyvdChannel::SetCanValueKind(uint8_t code) {
  // Codes 0, 1 and 2 become 1 (unsigned), 2 (signed) and 3 (floating point), which leaves 0 to
  // mean no known kind.
  canValueKind = code <= 2 ? static_cast<uint8_t>(code + 1) : 0;
  valueType = 0;
}

void TyvdChannel::SetupDecoder(uint8_t vt, uint8_t startBit, bool byteOrder, uint32_t mask, uint8_t mark, uint8_t shr,
                               uint8_t shl, uint8_t length) {
  bitPosition = startBit;
  bitLength = length;
  bitMask = 0xFF;
  // A mask of 0 stands for no mask; taken literally it would clear every value.
  valueMask = mask == 0 ? 0xFFFFFFFFu : mask;
  shiftLeft = shl;
  shiftRight = shr;
  byteOrderFlag = byteOrder;
  switch (sourceKind) {
    case 1:
      rawRoutine = RawRoutine::Extract;
      break;
    case 2:
    case 3:
      rawRoutine = RawRoutine::ExtractIfResponse;
      break;
    case 4:
      rawRoutine = RawRoutine::Can;
      break;
    case 5:
    case 7:
    case 8:
      rawRoutine = RawRoutine::AtOffset;
      break;
    default:
      rawRoutine = RawRoutine::None;
      break;
  }
  if (sourceKind == 4) {
    // The distance of the value's lowest bit from the bottom of its last byte. In Motorola order
    // the start bit is the highest one: start bit 7 with 12 bits gives (7 - 12 + 65) % 8 = 4, and
    // (12 + 4 + 7) / 8 = 2 bytes are fetched.
    canBitShift = byteOrder ? (startBit & 7) : static_cast<uint8_t>((int(startBit) - int(length) + 65) % 8);
    // A shift by 64 is undefined, so full-width values get their mask directly.
    canValueMask = length >= 64 ? ~0ULL : ((1ULL << length) - 1);
    canFetchCount = static_cast<uint8_t>((length + canBitShift + 7) / 8);
    // The sign's place within the value's top byte, and the bits above it. For 12 bits that is bit
    // 3: `signBit` is 0x08 and `signFill` 0xF0.
    signBit = length ? static_cast<uint8_t>(1u << ((length - 1) % 8)) : 1;
    signFill = static_cast<uint8_t>(-2 * int(signBit));
    SetCanValueKind(vt);
    byteCount = static_cast<uint8_t>((length + 7) / 8);
    decoder = Decoder::Can;
    SetMultiplexMark(mark);
    // Rounded up to whole groups of 8 bytes, so a length of 12 gives 16; for a length of 8 the
    // buffer stays as it is.
    if (valueLength != 8) assembly.assign(((valueLength + 7) / 8) * 8, 0);
    return;
  }
  // The type must be set before the decoder and the byte count, which are both chosen from it.
  SetValueType(vt);
  decoder = (valueType >= 10 && valueType <= 12) ? Decoder::Float : Decoder::Integer;
  byteCount = ByteCountOf(valueType, length, byteCount);
  if (valueType == 1 || valueType == 2) {
    hasPhysicalValue = false;
    numeric = false;
    decoder = Decoder::None;
    byteOrderFlag = false;
    maskAndShiftActive = false;
  } else {
    // Masking is skipped when it could not change the value: every bit of its width is kept and
    // neither shift moves it.
    maskAndShiftActive = !(MaskCoversValue(valueMask, byteCount) && shiftLeft == 0 && shiftRight == 0);
  }
  // The first frame gives 8 bytes and each further one 7, because Extract skips its first byte.
  // Ten bytes from offset 4 reach 6 beyond the first frame: (6 + 6) / 7 + 1 = 2 frames, an
  // assembly of 16 bytes.
  int beyond = std::max(0, int(byteCount) + int(byteOffset) - 8);
  size_t frames = static_cast<size_t>((beyond + 6) / 7) + 1;
  assembly.assign(8 * frames, 0);
  multiFrameExtractor = frames > 1;
  assemblyFill = multiFrameExtractor ? 0 : 8;
}

bool TyvdChannel::MaskCoversValue(uint32_t mask, uint8_t count) {
  // The mask has 32 bits, so wider values are judged by their low four bytes. Two bytes need
  // 0xFFFF, and mask bits above that do not matter.
  if (count > 4) count = 4;
  uint32_t need = count >= 4 ? 0xFFFFFFFFu : ((1u << (8 * count)) - 1);
  return (mask & need) == need;
}

void TyvdChannel::SetRationalTwoStage(float a, float b, float c, float d, float e, float f, float g, float h) {
  double A1 = a, B1 = b, C1 = c, D1 = d;
  // The second stage counts only when all four of its coefficients are finite; otherwise the first
  // stage stands alone.
  if (std::isfinite(e) && std::isfinite(f) && std::isfinite(g) && std::isfinite(h)) {
    double a2 = double(e) * a + double(f) * c;
    double b2 = double(e) * b + double(f) * d;
    double c2 = double(g) * a2 + double(h) * c;
    double d2 = double(g) * b2 + double(h) * d;
    // The coefficients are single-precision numbers, as the one-stage ones
    // read from the recording are; one beyond that range stays as it is.
    auto single = [](double v) { return std::fabs(v) <= std::numeric_limits<float>::max() ? double(float(v)) : v; };
    A1 = single(a2);
    B1 = single(b2);
    C1 = single(c2);
    D1 = single(d2);
  }
  rationalConversion = true;
  tableX.clear();
  tableY.clear();
  A = RoundCoefficient(A1);
  B = RoundCoefficient(B1);
  C = RoundCoefficient(C1);
  D = RoundCoefficient(D1);
  // One bit per coefficient that is not zero, taken after rounding, so one below 5e-8 counts as
  // absent. A = 2, B = -40, C = 0, D = 1 give 1 + 2 + 8 = 11, the linear case, and Convert turns
  // 100 into 160.
  conversionKind = static_cast<uint8_t>((A != 0) + 2 * (B != 0) + 4 * (C != 0) + 8 * (D != 0));
  // Quotients whose divisor is zero stay NaN. `pole` is the input at which the denominator C * x +
  // D becomes zero.
  aOverC = bOverC = pole = aOverD = bOverD = kNaN;
  if (C != 0) {
    aOverC = A / C;
    bOverC = B / C;
    pole = -D / C;
  }
  if (D != 0) {
    aOverD = A / D;
    bOverD = B / D;
  }
}

void TyvdChannel::SetRational(float a, float b, float c, float d) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SetRationalTwoStage(a, b, c, d, nan, nan, nan, nan);
}

void TyvdChannel::SetTableConversion(bool interp) {
  rationalConversion = false;
  interpolate = interp;
  // Convert needs X ascending. Each Y moves with its X, so `tableY` must hold at least as many
  // entries as `tableX`.
  for (size_t i = 0; i < tableX.size(); ++i)
    for (size_t j = i + 1; j < tableX.size(); ++j)
      if (tableX[j] < tableX[i]) {
        std::swap(tableX[i], tableX[j]);
        std::swap(tableY[i], tableY[j]);
      }
}

void TyvdChannel::RescaleTableX(float factor, float offset) {
  // The inverse of value * factor + offset: with factor 0.5 and offset 10, an X of 60 becomes 100.
  // `factor` must not be zero, and a negative one turns the order round, so SetTableConversion has
  // to sort afterwards.
  for (auto& x : tableX) x = (x - offset) / factor;
}

double TyvdChannel::Convert(double x) const {
  if (identityConversion) return x;
  if (!rationalConversion) {
    const size_t n = std::min(tableX.size(), tableY.size());
    if (n == 0) return kNaN;
    if (interpolate) {
      if (n == 1) return tableY[0];
      // The line through two neighbouring points, also used past both ends, where the outer
      // segment is extended. With (10, 100) and (20, 120) as the last points, 25 gives 100 + 15 *
      // 20 / 10 = 130. Two equal X values would divide by zero, so the first one's Y is taken.
      auto line = [&](size_t i, size_t j) {
        double dx = double(tableX[j]) - tableX[i];
        if (dx == 0) return double(tableY[i]);
        return tableY[i] + (x - tableX[i]) * (double(tableY[j]) - tableY[i]) / dx;
      };
      if (x <= tableX[0]) return line(0, 1);
      if (x >= tableX[n - 1]) return line(n - 2, n - 1);
      for (size_t j = 1; j < n; ++j)
        if (x < tableX[j]) return line(j - 1, j);
      return tableY[n - 1];
    }
    // Without interpolation the ends are held and the nearest X decides between them. Halfway the
    // lower one wins, as only a smaller distance replaces it: 15 between 10 and 20 takes the Y of
    // 10.
    if (x <= tableX[0]) return tableY[0];
    if (x >= tableX[n - 1]) return tableY[n - 1];
    size_t best = 0;
    double bestDistance = std::fabs(x - tableX[0]);
    for (size_t i = 1; i < n; ++i) {
      double d = std::fabs(x - tableX[i]);
      if (d < bestDistance) {
        best = i;
        bestDistance = d;
      }
    }
    return tableY[best];
  }
  // Each case is (A * x + B) / (C * x + D) with the zero coefficients left out. Kinds 0 to 3 have
  // neither C nor D, hence no denominator, and give NaN.
  switch (conversionKind) {
    case 4:
      return x != 0 ? 0 : kNaN;
    case 5:
      return x != 0 ? aOverC : kNaN;
    case 6:
      return x != 0 ? bOverC / x : kNaN;
    case 7:
      return x != 0 ? aOverC + bOverC / x : kNaN;
    case 8:
      return 0;
    case 9:
      return A == D ? x : aOverD * x;
    case 10:
      return bOverD;
    case 11:
      return aOverD * x + bOverD;
    case 12:
      return x != pole ? 0 : kNaN;
    case 13:
      // The form below divides by x, so zero is answered first; A * 0 / D is 0.
      if (x == 0) return 0;
      return x != pole ? A / (D / x + C) : kNaN;
    case 14:
      return x != pole ? B / (C * x + D) : kNaN;
    case 15:
      return x != pole ? (A * x + B) / (C * x + D) : kNaN;
    default:
      return kNaN;
  }
}

TyvdCanFrameDecoder::TyvdCanFrameDecoder(const TyvdChannel& c) : channel_(&c) {
  const unsigned count = c.canFetchCount;
  // The value fits its byteCount bytes: those are the raw bytes.
  const unsigned bytes = c.byteCount;
  // The value must lie within the 8 bytes of one frame; otherwise the constructor returns before
  // it sets `kind_`.
  if (unsigned(c.byteOffset) + count > 8 || count == 0 || bytes == 0 || bytes > 8) return;
  if (c.canValueKind == 1 || c.canValueKind == 2)
    kind_ = c.canValueKind == 2 ? Kind::Signed : Kind::Unsigned;
  else if (c.canValueKind == 3 && c.bitLength == 32 && bytes >= 4)
    kind_ = Kind::Single;
  else if (c.canValueKind == 3 && c.bitLength == 64 && bytes >= 8)
    kind_ = Kind::Double;
  else
    return;
  fetchShift_ = uint8_t(8 * c.byteOffset);
  fetchMask_ = count < 8 ? (uint64_t(1) << (8 * count)) - 1 : ~uint64_t(0);
  swap_ = !c.byteOrderFlag;
  // Swapping all 8 bytes leaves the fetched ones at the top of the word; for 2 bytes a shift by 48
  // brings them down.
  swapShift_ = uint8_t(8 * (8 - count));
  bitShift_ = c.canBitShift;
  valueMask_ = c.canValueMask;
  // Without a byte swap, fetching and bit shift join into one shift and one mask. Byte offset 2,
  // bit shift 4 and 12 bits give a shift of 20 and the mask 0xFFF.
  if (!swap_ && bitShift_ < 64 && fetchShift_ + bitShift_ < 64) {
    whole_ = true;
    wholeShift_ = uint8_t(fetchShift_ + bitShift_);
    wholeMask_ = (fetchMask_ >> bitShift_) & valueMask_;
  }
  top_ = uint8_t(8 * (bytes - 1));
  signBit_ = c.signBit;
  // All bits above the sign, ready to be set for a negative value: ...F000 for 12 bits. With 8
  // bytes nothing lies above, and the shift by 64 would be undefined.
  extend_ = uint64_t(c.signFill) << top_;
  if (bytes < 8) extend_ |= ~uint64_t(0) << (8 * bytes);
  // What Convert gives, to the last bit, without the call.
  if (c.identityConversion) {
    conversion_ = Conversion::None;
  } else if (c.rationalConversion && c.conversionKind == 9) {
    conversion_ = c.A == c.D ? Conversion::None : Conversion::Factor;
    factor_ = c.aOverD;
  } else if (c.rationalConversion && c.conversionKind == 11) {
    conversion_ = Conversion::Linear;
    factor_ = c.aOverD;
    offset_ = c.bOverD;
  }
}

double TyvdChannel::HalfToDouble(uint16_t bits) {
  if (bits == 0) return 0;
  // The 16 bits are the upper half of a single-precision number. The loops find its power of ten
  // so that two leading digits remain, cut towards zero: 0x4146 is 12.375 and gives 12.
  uint32_t word = uint32_t(bits) << 16;
  float f;
  std::memcpy(&f, &word, 4);
  if (!std::isfinite(f)) return 0;
  double x = f;
  double ax = std::fabs(x);
  int n;
  if (ax < 1) {
    n = 0;
    for (int i = 44; i >= 0; --i)
      if (std::pow(10.0, i - 45) < ax) {
        n = i;
        break;
      }
    if (n > 0) n -= 1;
  } else {
    n = 83;
    for (int i = 45; i <= 83; ++i)
      if (std::pow(10.0, i - 45) > ax) {
        n = i;
        break;
      }
    n -= 2;
  }
  double p = std::pow(10.0, n - 45);
  return std::trunc(x / p) * p;
}

bool TyvdChannel::Extract(TByteDynArray& raw) const {
  raw.resize(byteCount);
  if (!multiFrameExtractor) {
    if (size_t(byteOffset) + byteCount > assembly.size()) return false;
    // An item of no bytes has no buffer to copy into.
    if (byteCount) std::memcpy(raw.data(), assembly.data() + byteOffset, byteCount);
    return true;
  }
  size_t at = byteOffset, n = 0;
  while (n < byteCount && at < assembly.size()) {
    // The first byte of each later frame is no part of the value, but byte 0 of the first frame
    // may be, if the offset is 0.
    if (at % 8 != 0 || at == 0) raw[n++] = assembly[at];
    ++at;
  }
  raw.resize(n);
  // When the assembly ends too early, `raw` holds the bytes found so far and the answer is false.
  return n == byteCount;
}

bool TyvdChannel::CanExtract(const uint8_t* data, size_t size, TByteDynArray& raw) const {
  const size_t count = canFetchCount;
  if (size_t(byteOffset) + count > size || count > 8 || count == 0) return false;
  // The fetched bytes as one little-endian word, whole words loaded where the
  // data reach that far: statistics decode every message of a recording.
  uint64_t v = 0;
  if (size_t(byteOffset) + 8 <= size) {
    std::memcpy(&v, data + byteOffset, 8);
    if (count < 8) v &= (uint64_t(1) << (8 * count)) - 1;
  } else {
    std::memcpy(&v, data + byteOffset, count);
  }
  // Motorola order: the bytes reversed within the fetched count.
  if (!byteOrderFlag) v = __builtin_bswap64(v) >> (8 * (8 - count));
  // With bytes AB CD in Motorola order, a shift of 4 and 12 bits, 0xABCD becomes 0xABC. It is
  // stored low byte first whatever the frame's order, so GetRawNumber need not know that order.
  v = (v >> canBitShift) & canValueMask;
  raw.resize(byteCount);
  std::memcpy(raw.data(), &v, std::min<size_t>(byteCount, 8));
  return true;
}

bool TyvdChannel::GetRawValue(TByteDynArray& raw) {
  switch (rawRoutine) {
    case RawRoutine::Extract:
    case RawRoutine::ExtractIfResponse:
      if (rawRoutine == RawRoutine::ExtractIfResponse && !IsValueResponse(assembly.data())) return false;
      if (!Extract(raw)) return false;
      // The decoders expect the low byte first. Here a set `byteOrderFlag` means the high byte
      // came first, the opposite of its meaning in CanExtract, where a clear flag has the bytes
      // reversed.
      if (byteOrderFlag) std::reverse(raw.begin(), raw.end());
      return true;
    case RawRoutine::AtOffset:
      if (size_t(byteOffset) + byteCount > assembly.size()) return false;
      // Taken as one run of bytes: unlike Extract, this routine skips no frame's first byte.
      raw.assign(assembly.begin() + byteOffset, assembly.begin() + byteOffset + byteCount);
      if (byteOrderFlag) std::reverse(raw.begin(), raw.end());
      return true;
    case RawRoutine::Can:
      return CanExtract(assembly.data(), assembly.size(), raw);
    case RawRoutine::Copy8:
      if (assembly.size() < 8) return false;
      raw.assign(assembly.begin(), assembly.begin() + 8);
      return true;
    default:
      return false;
  }
}

bool TyvdChannel::DecodeCustom(const TByteDynArray&, double&) const { return false; }

bool TyvdChannel::GetRawNumberText(const TByteDynArray& raw, std::string& text) const {
  double number = 0;
  if (!GetRawNumber(raw, number)) return false;
  text = FloatToStr(number);
  return true;
}

bool TyvdChannel::GetRawNumber(const TByteDynArray& raw, double& number) const {
  switch (decoder) {
    case Decoder::Custom:
      return DecodeCustom(raw, number);
    case Decoder::Can: {
      if (raw.size() < byteCount || byteCount == 0 || byteCount > 8) return false;
      if (canValueKind == 1 || canValueKind == 2) {
        uint64_t v = 0;
        std::memcpy(&v, raw.data(), byteCount);
        const unsigned top = 8 * (unsigned(byteCount) - 1);
        // A negative value: its top byte filled with the sign, and every
        // byte above it.
        if (canValueKind == 2 && ((v >> top) & signBit)) {
          // For 12 bits, raw bytes 00 08 make 0x0800; the sign bit 0x08 is set in the top byte,
          // the fill makes it 0xF800, and with the bytes above filled the number is -2048.
          v |= uint64_t(signFill) << top;
          if (byteCount < 8) v |= ~uint64_t(0) << (8 * unsigned(byteCount));
        }
        number = static_cast<double>(static_cast<int64_t>(v));
      } else if (canValueKind == 3) {
        if (bitLength == 32 && raw.size() >= 4) {
          float f;
          std::memcpy(&f, raw.data(), 4);
          if (std::isnan(f)) return false;
          number = f;
        } else if (bitLength == 64 && raw.size() >= 8) {
          std::memcpy(&number, raw.data(), 8);
        } else {
          return false;
        }
      } else {
        return false;
      }
      return std::isfinite(number);
    }
    case Decoder::Integer: {
      if (valueType == 3) {
        if (raw.empty()) return false;
        number = BitField(raw[0], bitPosition, bitMask);
        return true;
      }
      if (valueType < 4 || valueType > 9 || raw.size() < byteCount) return false;
      uint64_t w = 0;
      for (int i = byteCount - 1; i >= 0; --i) w = w << 8 | raw[i];
      // Mask and shifts work on the whole word before it is narrowed, so the sign comes from the
      // type's width and not from the field's: 0xFF masked with 0x0F is 15 for type 5, while
      // unmasked it is -1.
      if (maskAndShiftActive) w = MaskAndShift(w, valueMask, shiftLeft, shiftRight);
      switch (valueType) {
        case 4:
          number = static_cast<uint8_t>(w);
          break;
        case 5:
          number = static_cast<int8_t>(w);
          break;
        case 6:
          number = static_cast<uint16_t>(w);
          break;
        case 7:
          number = static_cast<int16_t>(w);
          break;
        case 8:
          number = static_cast<uint32_t>(w);
          break;
        default:
          number = static_cast<int32_t>(w);
          break;
      }
      return true;
    }
    case Decoder::Float: {
      if (valueType == 10 && raw.size() >= 4) {
        uint32_t bits;
        std::memcpy(&bits, raw.data(), 4);
        // An exponent of all ones marks infinity or NaN, which give no number.
        if ((bits & 0x7F800000u) == 0x7F800000u) return false;
        float f;
        std::memcpy(&f, &bits, 4);
        number = f;
        return true;
      }
      if (valueType == 11 && raw.size() >= 8) {
        uint64_t bits;
        std::memcpy(&bits, raw.data(), 8);
        if ((bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL) return false;
        std::memcpy(&number, &bits, 8);
        return true;
      }
      if (valueType == 12 && raw.size() >= 2) {
        uint16_t bits = static_cast<uint16_t>(raw[0] | raw[1] << 8);
        // Must come before HalfToDouble, which would turn infinity and NaN into a plausible 0.
        if ((bits & 0x7F80) == 0x7F80) return false;
        number = HalfToDouble(bits);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool TyvdChannel::GetValue(const TByteDynArray& raw, double& value) {
  double number;
  if (!GetRawNumber(raw, number)) return false;
  value = Convert(number);
  // Convert answers NaN at a pole or for an empty table; `value` has then been overwritten
  // although the answer is false.
  return std::isfinite(value);
}

bool TyvdChannel::GetStringValue(const TByteDynArray& raw, std::string& text) const {
  if (numeric || (valueType != 1 && valueType != 2)) return false;
  // Printable characters for a string (every other byte a blank), hex for
  // raw data.
  text = TnxUtils::BytesToText(raw, valueType == 2);
  return true;
}

// Applies to the bytes themselves the bit field, mask and shifts that GetRawNumber applies as it
// reads. Bytes treated here should not go through GetRawNumber as well, or they would be shifted
// twice.
void TyvdChannel::ExtractBits(TByteDynArray& raw) const {
  if (sourceKind == 4 || sourceKind == 6 || raw.empty()) return;
  if (valueType == 3) raw[0] = BitField(raw[0], bitPosition, bitMask);
  if (valueType == 12) {
    // Type 12 leaves as a four-byte single, so the buffer has to grow from two bytes.
    if (raw.size() < 4) raw.resize(4, 0);
    float f = static_cast<float>(HalfToDouble(static_cast<uint16_t>(raw[0] | raw[1] << 8)));
    std::memcpy(raw.data(), &f, 4);
    return;
  }
  if (valueType == 1 || valueType == 2 || valueType == 10 || valueType == 11 || !maskAndShiftActive) return;
  size_t n = std::min<size_t>(byteCount, raw.size());
  uint64_t w = 0;
  for (size_t i = n; i-- > 0;) w = w << 8 | raw[i];
  w = MaskAndShift(w, valueMask, shiftLeft, shiftRight);
  for (size_t i = 0; i < n; ++i) raw[i] = static_cast<uint8_t>(w >> (8 * i));
}

// Lays the expected multiplexer value and its mask out as they lie in a frame, undoing the steps
// of CanExtract. A mark of 3 for a 4-bit Intel multiplexer in byte 1 with a bit shift of 4 sets
// `multiplexMask[1]` to 0xF0 and `multiplexValue[1]` to 0x30.
void TyvdChannel::AssignMultiplexer(TyvdChannel& m) {
  // The multiplexer's bit shift comes from the recording (a Motorola value of
  // more than 65 bits gives 249 to 255): bits shifted past the word are gone.
  uint64_t v = ShiftLeft(uint64_t(multiplexMark & 0x7F) & m.canValueMask, m.canBitShift);
  uint64_t mask = ShiftLeft(m.canValueMask, m.canBitShift);
  uint8_t vb[8], mb[8];
  for (int i = 0; i < 8; ++i) {
    vb[i] = static_cast<uint8_t>(v >> (8 * i));
    mb[i] = static_cast<uint8_t>(mask >> (8 * i));
  }
  const uint8_t n = std::min<uint8_t>(m.canFetchCount, 8);
  if (!m.byteOrderFlag) {
    // Only the fetched bytes are reversed, as in CanExtract; reversing all 8 would move the value
    // out of its place.
    std::reverse(vb, vb + n);
    std::reverse(mb, mb + n);
  }
  std::memset(multiplexMask, 0, 8);
  std::memset(multiplexValue, 0, 8);
  // Bytes that would fall past the frame's eighth are left out, which keeps the writes inside both
  // arrays.
  for (uint8_t i = 0; i < n && m.byteOffset + i < 8; ++i) {
    multiplexMask[m.byteOffset + i] = mb[i];
    multiplexValue[m.byteOffset + i] = vb[i];
  }
}
