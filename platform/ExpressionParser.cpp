#include "platform/ExpressionParser.h"

#include <dlfcn.h>
#include <muParserDLL.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <type_traits>

namespace {

// The parser library is loaded when the first expression is made, not when a
// program starts: most runs of a program never meet an expression, and the
// library brings a C++ runtime of its own and a thread library, whose loading
// and start-up cost every process several milliseconds. Its C entry points are
// used, so that no C++ object or exception crosses into it.
struct TParserLibrary {
  decltype(&mupCreate) create = nullptr;
  decltype(&mupRelease) release = nullptr;
  decltype(&mupSetExpr) setExpr = nullptr;
  decltype(&mupEval) eval = nullptr;
  decltype(&mupEvalMulti) evalMulti = nullptr;
  decltype(&mupDefineVar) defineVar = nullptr;
  decltype(&mupError) error = nullptr;
  decltype(&mupGetErrorMsg) errorMsg = nullptr;
  std::string problem;  // why it cannot be used; empty when it can

  TParserLibrary() {
    void* handle = dlopen(QDEK_EXPRESSION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      problem = std::string("the expression library cannot be loaded: ") + (why ? why : QDEK_EXPRESSION_LIBRARY);
      return;
    }
    const auto take = [&](auto& entry, const char* name) {
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name));
      if (!entry && problem.empty()) problem = std::string("the expression library lacks ") + name;
    };
    take(create, "mupCreate");
    take(release, "mupRelease");
    take(setExpr, "mupSetExpr");
    take(eval, "mupEval");
    take(evalMulti, "mupEvalMulti");
    take(defineVar, "mupDefineVar");
    take(error, "mupError");
    take(errorMsg, "mupGetErrorMsg");
  }
};

// Loaded once and kept for the life of the process.
const TParserLibrary& Library() {
  static const TParserLibrary library;
  return library;
}

std::string lowered(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

struct TExpressionParser::Impl {
  const TParserLibrary& library = Library();
  muParserHandle_t parser = nullptr;
  std::map<std::string, std::unique_ptr<double>> variables;
  std::string expression = "x";
  std::string error;

  Impl() {
    if (library.problem.empty()) parser = library.create(muBASETYPE_FLOAT);
    if (!parser && library.problem.empty()) error = "the expression parser cannot be made";
    if (!library.problem.empty()) error = library.problem;
  }
  ~Impl() {
    if (parser) library.release(parser);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // True when the last call into the parser failed, with its text in `error`.
  bool Failed() {
    if (!library.error(parser)) return false;
    const char* text = library.errorMsg(parser);
    error = text && *text ? text : "the expression is not valid";
    return true;
  }
};

TExpressionParser::TExpressionParser() : impl_(std::make_unique<Impl>()) {
  if (!impl_->parser) return;
  DefineVariable("x");
  impl_->library.setExpr(impl_->parser, "x");
  impl_->Failed();
}

TExpressionParser::~TExpressionParser() = default;

bool TExpressionParser::SetExpression(const std::string& expression) {
  Impl& p = *impl_;
  if (!p.parser) return false;
  p.library.setExpr(p.parser, lowered(expression).c_str());
  // The syntax is only checked when the expression is first evaluated.
  bool failed = p.Failed();
  if (!failed) {
    int results = 0;
    p.library.evalMulti(p.parser, &results);
    failed = p.Failed();
    // A comma list would silently evaluate to its last member.
    if (!failed && results != 1) {
      p.error = "more than one expression";
      failed = true;
    }
  }
  if (failed) {
    p.library.setExpr(p.parser, lowered(p.expression).c_str());
    p.library.error(p.parser);
    return false;
  }
  p.expression = expression;
  p.error.clear();
  return true;
}

const std::string& TExpressionParser::Expression() const { return impl_->expression; }

const std::string& TExpressionParser::ErrorText() const { return impl_->error; }

bool TExpressionParser::DefineVariable(const std::string& variable) {
  Impl& p = *impl_;
  if (!p.parser) return false;
  const std::string name = lowered(variable);
  if (p.variables.count(name)) return true;
  auto slot = std::make_unique<double>(0.0);
  p.library.defineVar(p.parser, name.c_str(), slot.get());
  if (p.Failed()) return false;
  p.variables[name] = std::move(slot);
  return true;
}

bool TExpressionParser::SetVariable(const std::string& name, double value) {
  auto it = impl_->variables.find(lowered(name));
  if (it == impl_->variables.end()) return false;
  *it->second = value;
  return true;
}

double TExpressionParser::Evaluate(double x) {
  SetVariable("x", x);
  return Evaluate();
}

double TExpressionParser::Evaluate() {
  Impl& p = *impl_;
  if (!p.parser) return std::numeric_limits<double>::quiet_NaN();
  const double value = p.library.eval(p.parser);
  return p.Failed() ? std::numeric_limits<double>::quiet_NaN() : value;
}
