#include "SignalSourceReader.h"

namespace {
bool Named(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }
}  // namespace

bool IsYvdSignal(const TSourceObject* object) {
  return object && (Named(object->ClassName(), "TyvdSignal") || Named(object->ParentClassName(), "TyvdSignal"));
}

bool IsMdfChannel(const TSourceObject* object) { return object && Named(object->ClassName(), "TmdfCN"); }

bool IsCalculatedSignal(const TSourceObject* object) {
  return object && (Named(object->ClassName(), "TcsData") || Named(object->ParentClassName(), "TcsData"));
}

bool IsPinChannel(const TSourceObject* object) {
  return object && (Named(object->ClassName(), "TPinChannel") || Named(object->ParentClassName(), "TPinCore"));
}
bool IsOnFixedDrive(const std::string&) { return true; }
