/*
 * Turns SAX events into element reports by holding each element back until the next start or end
 * tag, when its leading text is complete. The stack of open names supplies the path, and one flag
 * silences all handlers.
 */
#include "formats/TSaxMSXMLParser.h"

#include "platform/FixedFormats.h"
#include "platform/SaxReader.h"

void TSaxMSXMLParser::Reset() {
  current_ = TXmlTag();
  stack_.clear();
  reported_ = true;
  cleared_ = false;
}

void TSaxMSXMLParser::Report() {
  current_.Path.clear();
  // Open elements a and b give "\a\b".
  for (const std::string& name : stack_) current_.Path += "\\" + name;
  reported_ = true;
  if (!cleared_ && OnElement) OnElement(current_, line_);
}

bool TSaxMSXMLParser::Parse(const std::string& fileName) {
  Reset();
  TSaxReader sax;
  sax.OnStartElement = [&](const std::string& name, const std::vector<TSaxAttribute>& attributes) {
    line_ = sax.CurrentLine();
    // The parent must go out before its fields are overwritten and the new name joins the stack
    // its path is built from.
    if (!reported_) Report();
    current_.Name = name;
    current_.Text.clear();
    current_.Parameters.clear();
    for (const TSaxAttribute& a : attributes) current_.Parameters.push_back({a.Name, a.Value});
    reported_ = false;
    stack_.push_back(name);
  };
  sax.OnCharacters = [&](const char* text, size_t length) { current_.Text.append(text, length); };
  sax.OnEndElement = [&](const std::string& name) {
    line_ = sax.CurrentLine();
    if (!reported_) Report();
    // Searches from the innermost element, so nested elements of the same name close in the right
    // order.
    for (size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == name) {
        stack_.erase(stack_.begin() + long(i));
        break;
      }
    }
    if (!cleared_ && OnEndTag) OnEndTag("/" + name);
    current_.Text.clear();
  };
  auto relay = [this](const TErrorHandler& handler, const TSaxError& e) {
    if (!cleared_ && handler) handler({e.Message, e.Line, e.Column});
  };
  sax.OnWarning = [&](const TSaxError& e) { relay(OnWarning, e); };
  sax.OnError = [&](const TSaxError& e) { relay(OnError, e); };
  sax.OnFatalError = [&](const TSaxError& e) { relay(OnFatalError, e); };
  return sax.ParseFile(fileName);
}

bool XmlTextToInt(const std::string& text, int32_t& value) { return TryStrToInt(Trim(text), value); }
