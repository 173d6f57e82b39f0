#pragma once
// What the four signal source readers (recordings, MDF, calculated signals,
// PIN files) have in common: the kind tests by which every consumer tells
// their signal objects apart.
#include <cstring>
#include <string>

// Base of every signal or channel object a reader hands out. The kind tests
// look at the class name and the parent's, as the consumers always have: a
// class derived from a channel class is not that channel kind.
class TSourceObject {
 public:
  virtual ~TSourceObject() = default;
  virtual const char* ClassName() const = 0;
  virtual const char* ParentClassName() const = 0;
};

bool IsYvdSignal(const TSourceObject* object);
bool IsMdfChannel(const TSourceObject* object);
bool IsCalculatedSignal(const TSourceObject* object);
bool IsPinChannel(const TSourceObject* object);

// True when a path lies on a fixed local disk (not removable, not network).
bool IsOnFixedDrive(const std::string& path);
