/*
 * Passes double values from a source pin to its connected sink pins, either directly or through
 * the source's dispatch handler. The link is held on both sides, a list in the source and a back
 * pointer in the sink, and connecting and disconnecting change both together. Destroying either
 * end cuts its links, so neither keeps a pointer to a dead pin.
 */
#include "platform/FloatPins.h"

#include <algorithm>

TOWFloatSourcePin::TOWFloatSourcePin(TDispatchHandler dispatch) : dispatch_(std::move(dispatch)) {}

TOWFloatSourcePin::~TOWFloatSourcePin() { DisconnectAll(); }

void TOWFloatSourcePin::Connect(TOWFloatSinkPin& sink) {
  // A second entry in the list would deliver each value twice.
  if (sink.source_ == this) return;
  if (sink.source_) sink.source_->Disconnect(sink);
  sinks_.push_back(&sink);
  sink.source_ = this;
}

void TOWFloatSourcePin::Disconnect(TOWFloatSinkPin& sink) {
  auto it = std::find(sinks_.begin(), sinks_.end(), &sink);
  if (it == sinks_.end()) return;
  sinks_.erase(it);
  sink.source_ = nullptr;
}

void TOWFloatSourcePin::DisconnectAll() {
  for (TOWFloatSinkPin* s : sinks_) s->source_ = nullptr;
  sinks_.clear();
}

bool TOWFloatSourcePin::IsConnectedTo(const TOWFloatSinkPin& sink) const { return sink.source_ == this; }

void TOWFloatSourcePin::SetValue(double value) {
  value_ = value;
  // A receiver may disconnect sinks while the value travels; walk a copy and
  // skip those that left.
  std::vector<TOWFloatSinkPin*> sinks = sinks_;
  // Sinks connected during this pass are not in the copy and first receive at the next SetValue.
  for (TOWFloatSinkPin* s : sinks) {
    if (std::find(sinks_.begin(), sinks_.end(), s) == sinks_.end()) continue;
    if (dispatch_)
      dispatch_(*s, value);
    else
      s->Receive(value);
  }
}

TOWFloatSinkPin::TOWFloatSinkPin(TReceiveHandler onReceive) : OnReceive(std::move(onReceive)) {}

TOWFloatSinkPin::~TOWFloatSinkPin() { Disconnect(); }

void TOWFloatSinkPin::Disconnect() {
  if (source_) source_->Disconnect(*this);
}

void TOWFloatSinkPin::Receive(double value) {
  // Stored before the call, so a handler reading Value() sees the new number.
  value_ = value;
  if (OnReceive) OnReceive(*this, value);
}
