#include "platform/ExpressionParser.h"

#include <muParser.h>
#include <cmath>
#include <limits>
#include <map>

struct TExpressionParser::Impl {
  mu::Parser parser;
  std::map<std::string, std::unique_ptr<double>> variables;
  std::string expression = "x";
  std::string error;
};

TExpressionParser::TExpressionParser() : impl_(std::make_unique<Impl>()) {
  DefineVariable("x");
  impl_->parser.SetExpr("x");
}

TExpressionParser::~TExpressionParser() = default;

namespace {

std::string lowered(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

bool TExpressionParser::SetExpression(const std::string& expression) {
  try {
    impl_->parser.SetExpr(lowered(expression));
    // The syntax is only checked when the expression is first evaluated.
    impl_->parser.Eval();
    // A comma list would silently evaluate to its last member.
    if (impl_->parser.GetNumResults() != 1) throw mu::Parser::exception_type("more than one expression");
    impl_->expression = expression;
    impl_->error.clear();
    return true;
  } catch (const mu::Parser::exception_type& e) {
    impl_->error = e.GetMsg();
    try {
      impl_->parser.SetExpr(lowered(impl_->expression));
    } catch (...) {
    }
    return false;
  }
}

const std::string& TExpressionParser::Expression() const { return impl_->expression; }

const std::string& TExpressionParser::ErrorText() const { return impl_->error; }

bool TExpressionParser::DefineVariable(const std::string& variable) {
  const std::string name = lowered(variable);
  if (impl_->variables.count(name)) return true;
  auto slot = std::make_unique<double>(0.0);
  try {
    impl_->parser.DefineVar(name, slot.get());
  } catch (const mu::Parser::exception_type& e) {
    impl_->error = e.GetMsg();
    return false;
  }
  impl_->variables[name] = std::move(slot);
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
  try {
    return impl_->parser.Eval();
  } catch (const mu::Parser::exception_type& e) {
    impl_->error = e.GetMsg();
    return std::numeric_limits<double>::quiet_NaN();
  }
}
