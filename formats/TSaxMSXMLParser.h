#pragma once
// Element reader over the SAX reader: reports every element exactly once,
// with its path, its attributes and the character data that stands between
// its start tag and its first child (or its end tag when it has none).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TXmlTagParameter {
  std::string Name;
  std::string Value;
};

struct TXmlTag {
  std::string Name;
  std::string Text;
  std::string Path;  // "\" + names of the open elements joined by "\"
  std::vector<TXmlTagParameter> Parameters;
};

struct TXmlError {
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

class TSaxMSXMLParser {
 public:
  using TElementHandler = std::function<void(const TXmlTag& tag, int32_t line)>;
  using TEndTagHandler = std::function<void(const std::string& endTag)>;
  using TErrorHandler = std::function<void(const TXmlError& error)>;

  TElementHandler OnElement;
  TEndTagHandler OnEndTag;
  TErrorHandler OnWarning;
  TErrorHandler OnError;
  TErrorHandler OnFatalError;

  // False when the document could not be read to its end.
  bool Parse(const std::string& fileName);
  // Stops every report for the rest of the document, complaints included.
  // Safe to call from inside a handler.
  void ClearHandlers() { cleared_ = true; }

  int32_t CurrentLine() const { return line_; }
  // Names of the open elements, innermost last.
  const std::vector<std::string>& OpenElements() const { return stack_; }

 private:
  void Reset();
  void Report();
  TXmlTag current_;
  std::vector<std::string> stack_;
  bool reported_ = true;
  bool cleared_ = false;
  int32_t line_ = 0;
};

// Reads a whole number; false when the text is not one or does not fit.
bool XmlTextToInt(const std::string& text, int32_t& value);
