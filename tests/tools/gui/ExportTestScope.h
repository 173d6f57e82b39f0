#pragma once
// A scope frame over real readers for the export windows' tests, with the
// message boxes and file boxes scripted and a way to act on a modal dialog
// while the code under test waits in it.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "WhenModal.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "../../viewer/ScopeEnvironment.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "formats/MdfSignalSet.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFrameNXScope.h"

namespace exporttest {

struct ScopeFixture : ::testing::Test, scopetest::ScopeReaders {
  QApplication& app = qdektest::qtApp();
  std::unique_ptr<TnxFrameScope> frame;
  // What the next save box answers: the file name (empty: cancel) and the filter entry.
  std::string saveAs;
  int saveFilter = 1;
  std::vector<TFileChoice> choices;

  void SetUp() override {
    frame = std::make_unique<TnxFrameScope>(Readers());
    frame->resize(1200, 650);
    frame->show();
    SetFileChoiceHandler([this](TFileChoice& choice) {
      choices.push_back(choice);
      if (saveAs.empty()) return false;
      choice.FileName = saveAs;
      choice.FilterIndex = saveFilter;
      return true;
    });
  }
  void TearDown() override {
    SetFileChoiceHandler(nullptr);
    frame.reset();
  }
  void Open(const std::string& path) {
    frame->ChooseOpenFile = [path] { return QString::fromStdString(path); };
    frame->Action("actOpen")->trigger();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& r : boxes.Requests()) texts.push_back(r.Text);
    return texts;
  }
};

// Every physical value of one channel of a file read back.
inline std::vector<double> ChannelValues(TMDFReader& reader, TmdfCN* channel) {
  std::vector<double> out;
  auto set = reader.CreateSignalSet();
  set->Add(channel);
  const uint32_t n = channel->Group()->recordCount;
  set->SetBufferSize(std::max<uint32_t>(n, 1));
  set->ReadData(-1, 0, n);
  TmdfBufferValues* b = set->FindValues(channel);
  for (int i = 0; b && i < b->count; ++i) out.push_back(b->Value(i));
  return out;
}

using qdektest::WhenModal;

}  // namespace exporttest
