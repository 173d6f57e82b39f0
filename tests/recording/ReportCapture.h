#pragma once
// Collects what the recording reader reports while it lives: the service
// object's channels and the message boxes it asks for.
#include <string>
#include <vector>

#include "NxCapture.h"
#include "platform/MessageDialogs.h"

struct ReportCapture : qdektest::NxCapture {
  ReportCapture() : scope(boxes) {}
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& r : boxes.Requests()) texts.push_back(r.Text);
    return texts;
  }
  THeadlessMessageService boxes;
  TScopedMessageService scope;
};
