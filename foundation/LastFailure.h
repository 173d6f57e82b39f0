#pragma once
// Why the last call of an object failed, kept on the object. While a call
// runs, every text the error channel gets on that thread is also kept by the
// object the call was made on, so a caller reads the reason from the object
// instead of listening to the program-wide channel (which two windows or the
// indexing threads would share). The channel still gets every text.
#include <string>

class TLastFailure {
 public:
  // The error texts of the object's last call, joined by a space; empty when
  // it reported none.
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  friend class TFailureScope;
  friend void KeepFailureText(const std::string& text);
  std::string text_;
};

// Lives for the length of one call on an object: clears the object's text and
// keeps in it what the call reports. Scopes nest (a reader's call into a file
// layer keeps the text on both); a call back into an object already in a
// scope adds to that scope's text.
class TFailureScope {
 public:
  explicit TFailureScope(TLastFailure& failure);
  ~TFailureScope();
  TFailureScope(const TFailureScope&) = delete;
  TFailureScope& operator=(const TFailureScope&) = delete;

 private:
  TLastFailure* failure_;
  bool outermost_;
};

// Called by the error channel with each text it gets.
void KeepFailureText(const std::string& text);
