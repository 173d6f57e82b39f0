#pragma once
// Expressions in named variables (by default just "x"), with the usual
// operators and functions (sin, cos, sqrt, abs, min, max, ...) and "." as the
// decimal separator whatever the locale. Names are not case-sensitive
// ("2*X" is "2*x", "SIN(x)" is "sin(x)").
#include <memory>
#include <string>

class TExpressionParser {
 public:
  TExpressionParser();  // variable x, expression "x"
  ~TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // Parses and checks the expression; on rejection keeps the previous one and
  // returns False with the reason in ErrorText().
  bool SetExpression(const std::string& expression);
  const std::string& Expression() const;
  const std::string& ErrorText() const;

  // Adds a further variable (its value read from the parser's own slot).
  bool DefineVariable(const std::string& name);
  bool SetVariable(const std::string& name, double value);

  // Evaluates with x set to the value; NaN when the evaluation fails.
  double Evaluate(double x);
  double Evaluate();  // with the variables as they are

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
