#pragma once
// SAX 2 style XML reading: start tags with their attributes, character data
// and end tags reach the handlers in document order; parser complaints come
// with line and column. Texts are UTF-8 as in the document. External entities
// are never fetched.
#include <functional>
#include <string>
#include <vector>

struct TSaxAttribute {
  std::string Name;  // qualified name as written
  std::string Value;
};

struct TSaxError {
  std::string Message;
  int Line = 0;
  int Column = 0;
};

class TSaxReader {
 public:
  using TStartElement = std::function<void(const std::string& name, const std::vector<TSaxAttribute>& attributes)>;
  using TCharacters = std::function<void(const char* text, size_t length)>;
  using TEndElement = std::function<void(const std::string& name)>;
  using TErrorHandler = std::function<void(const TSaxError& error)>;

  TStartElement OnStartElement;
  TCharacters OnCharacters;
  TEndElement OnEndElement;
  TErrorHandler OnWarning;
  TErrorHandler OnError;
  TErrorHandler OnFatalError;

  // Parses the whole file. False after a fatal error (reported to OnFatalError
  // when that is set) or when the file cannot be read; LastError() tells why.
  bool ParseFile(const std::string& fileName);
  bool ParseText(const std::string& text);

  // Position of the event being reported (1-based line, 0-based column).
  int CurrentLine() const { return line_; }
  int CurrentColumn() const { return column_; }
  const TSaxError& LastError() const { return lastError_; }

 private:
  struct Session;
  friend struct Session;
  int line_ = 0;
  int column_ = 0;
  TSaxError lastError_;
};
