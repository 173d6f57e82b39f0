/*
 * Settles once, at construction, which of a channel's numbers are whole, then writes those with
 * every digit and the others as doubles through FloatToStr.
 */
#include "formats/MdfNumberText.h"

#include "formats/MdfBlocks.h"
#include "platform/FixedFormats.h"

TmdfNumberText::TmdfNumberText(const TmdfCN& channel)
    : wholeRaw_(channel.RawIsWhole()), wholePhysical_(channel.PhysicalIsRawWhole()) {}

std::string TmdfNumberText::Raw(long double value) const {
  return wholeRaw_ ? WholeNumberToStr(value) : FloatToStr(double(value));
}

std::string TmdfNumberText::Physical(long double value) const {
  return wholePhysical_ ? WholeNumberToStr(value) : FloatToStr(double(value));
}
