#pragma once
// Source and sink pins for double values: one source feeds any number of
// sinks; a sink knows the source it is connected to. Setting a source's value
// dispatches it to every connected sink, through the source's dispatch handler
// when it has one. Destroying either side disconnects it.
#include <functional>
#include <vector>

class TOWFloatSinkPin;

class TOWFloatSourcePin {
 public:
  // Called per connected sink with the value being dispatched; it decides what
  // reaches the sink (normally sink.Receive(value)).
  using TDispatchHandler = std::function<void(TOWFloatSinkPin& sink, double value)>;

  explicit TOWFloatSourcePin(TDispatchHandler dispatch = {});
  virtual ~TOWFloatSourcePin();
  TOWFloatSourcePin(const TOWFloatSourcePin&) = delete;
  TOWFloatSourcePin& operator=(const TOWFloatSourcePin&) = delete;

  // Connects a sink (disconnecting it from any other source first).
  void Connect(TOWFloatSinkPin& sink);
  void Disconnect(TOWFloatSinkPin& sink);
  void DisconnectAll();
  bool IsConnectedTo(const TOWFloatSinkPin& sink) const;
  int SinkCount() const { return static_cast<int>(sinks_.size()); }
  TOWFloatSinkPin* Sink(int index) const { return sinks_.at(index); }

  double Value() const { return value_; }
  // Stores the value and dispatches it to the connected sinks in connection order.
  void SetValue(double value);

 private:
  friend class TOWFloatSinkPin;
  TDispatchHandler dispatch_;
  std::vector<TOWFloatSinkPin*> sinks_;
  double value_ = 0;
};

class TOWFloatSinkPin {
 public:
  using TReceiveHandler = std::function<void(TOWFloatSinkPin& sink, double value)>;

  explicit TOWFloatSinkPin(TReceiveHandler onReceive = {});
  virtual ~TOWFloatSinkPin();
  TOWFloatSinkPin(const TOWFloatSinkPin&) = delete;
  TOWFloatSinkPin& operator=(const TOWFloatSinkPin&) = delete;

  TOWFloatSourcePin* SourcePin() const { return source_; }
  bool IsConnected() const { return source_ != nullptr; }
  void Disconnect();

  double Value() const { return value_; }
  // Stores the value and calls the receive handler.
  void Receive(double value);
  TReceiveHandler OnReceive;

 private:
  friend class TOWFloatSourcePin;
  TOWFloatSourcePin* source_ = nullptr;
  double value_ = 0;
};
