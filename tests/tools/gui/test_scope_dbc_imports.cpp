// The scope frame's DBC imports through the signal tools: new CAN monitor
// signals picked in the import dialog, and multiplexer information read
// from a DBC file onto a recording's signals.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"

#include <QAction>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <set>

#include "../../recording/YvdTestRecording.h"
#include "../../viewer/MuxRecording.h"
#include "../../viewer/ScopeTestFiles.h"
#include "../../viewer/gui/ScopeFixture.h"
#include "QtTestApp.h"
#include "ScriptedFileBoxes.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXImportSignals.h"
#include "tools/gui/ScopeToolsWiring.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

const char* const kHead = "VERSION \"\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n";

struct ScopeDbcImports : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 700);
    WireScopeTools(*frame);
  }

  // "Import signals from DBC" answered once its dialog shows, as a person
  // would: the file loaded, its first message checked and inserted, Import
  // pressed. False when the dialog lists no message (it is cancelled then).
  bool ImportFirstMessage(const std::string& dbc) {
    bool listed = false;
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [&listed, poll, dbc] {
      auto* dialog = dynamic_cast<TfrmImportSignals*>(QApplication::activeModalWidget());
      if (!dialog) return;
      poll->stop();
      poll->deleteLater();
      dialog->LoadFiles({dbc});
      listed = dialog->treeDBC->topLevelItemCount() == 1;
      if (!listed) {
        dialog->reject();
        return;
      }
      dialog->treeDBC->topLevelItem(0)->setCheckState(0, Qt::Checked);
      dialog->actInsert->trigger();
      QTest::mouseClick(dialog->btnImport, Qt::LeftButton);
    });
    poll->start();
    frame->Action("actImportSignalsDBC")->trigger();
    return listed;
  }
};

TEST_F(ScopeDbcImports, SignalsPickedInTheDialogJoinTheScope) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.yvd"))));
  const std::string dbc = dir.file("engine.dbc");
  qdektest::writeAll(
      dbc,
      std::string(kHead) + "BO_ 256 Engine: 8 ECU\r\n SG_ Revs : 0|16@1+ (0.25,0) [0|16000] \"rpm\" Vector__XXX\r\n");
  EXPECT_TRUE(ImportFirstMessage(dbc));
  ASSERT_GE(RowOf("Revs"), 0);
  EXPECT_TRUE(boxes.Requests().empty());
  const TScopeCustomData* revs = frame->Core().ItemDataOfRow(RowOf("Revs") + 1);
  ASSERT_TRUE(revs && revs->Series);
  EXPECT_GT(revs->Series->Values().Count(), 10u);
}

// Messages of the extended (29-bit) range, written with bit 31 as other tools
// write them: a signal reads the frames of the logger's message of that
// identifier (its low 16 bits alone name no message), and of a raw frame that
// the broadcast table lists (its identifier stored big-endian). The values of
// the imported signal "A" (byte 1: 100 .. 103), none when the dialog lists no
// message.
std::set<double> ImportedExtendedSignal(ScopeDbcImports& t, const fixture::yvd::Recording& recording,
                                        const std::string& message) {
  const std::string file = t.dir.file("ext.yvd"), dbc = t.dir.file("ext.dbc");
  EXPECT_TRUE(fixture::yvd::WriteRecording(file, recording));
  EXPECT_TRUE(t.frame->OpenFile(QString::fromStdString(file)));
  qdektest::writeAll(dbc, "VERSION \"\"\n\n\nNS_ :\n\nBS_:\n\nBU_: \n\n\n" + message +
                              "\n SG_ ExtA : 8|8@1+ (1,0) [0|255] \"bar\" Vector__XXX\n\n");
  const bool listed = t.ImportFirstMessage(dbc);
  std::set<double> values;
  if (!listed || t.RowOf("ExtA") < 0) return values;
  EXPECT_TRUE(t.boxes.Requests().empty());
  const TChartValues& points = t.frame->Core().ItemDataOfRow(t.RowOf("ExtA") + 1)->Series->Values();
  for (size_t i = 0; i < points.Count(); ++i) values.insert(points.Y(i));
  return values;
}

TEST_F(ScopeDbcImports, AnExtendedIdentifierTheLoggerKnowsReadsItsMessage) {
  EXPECT_EQ(ImportedExtendedSignal(*this, scopetest::MuxRecording(40, "Engine", 0x18FF0210),
                                   "BO_ 2566849040 Mux: 8 Vector__XXX"),
            (std::set<double>{100, 101, 102, 103}));
}

TEST_F(ScopeDbcImports, AnExtendedIdentifierOfTheBroadcastTableReadsItsRawFrames) {
  namespace fy = fixture::yvd;
  fy::Recording raw = yvdtest::Recording(40);
  raw.broadcasts.push_back({.id = 0, .items = {{0x18FEF100, 0x0801, 0}}});
  for (uint32_t i = 0; i < 40; ++i) {
    fy::Message14 m{0x0108, 5000 + 10 * i, {}};  // the handle as stored: 08 01
    m.data[1] = uint8_t(100 + i % 4);
    raw.tabs[0].messages.push_back(m);
  }
  std::stable_sort(raw.tabs[0].messages.begin(), raw.tabs[0].messages.end(),
                   [](const fy::Message14& a, const fy::Message14& b) { return a.time < b.time; });
  EXPECT_EQ(ImportedExtendedSignal(*this, raw, "BO_ 2566844672 EEC1: 8 Vector__XXX"),
            (std::set<double>{100, 101, 102, 103}));
}

// A multiplexed signal comes in with its mark and its message's switch, and
// reads only the frames of its switch's value; "Import MUX" after it keeps them.
TEST_F(ScopeDbcImports, ImportedMultiplexedSignalsReadOnlyTheFramesOfTheirSelector) {
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("mux.yvd"), scopetest::MuxRecording(40, "Engine", 0x210)));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("mux.yvd"))));
  // In message 0x210 "Sel" counts 0 .. 3 in byte 0; byte 1 is 100 + Sel.
  struct Case {
    std::string Dbc, Picked, Switch, Multiplexed;
    double Value;
  };
  const Case cases[] = {
      // The whole file: the switch and its multiplexed signal.
      {" SG_ S1 M : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n SG_ V1 m2 : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n",
       "", "S1", "V1", 102},
      // The multiplexed signal alone: its switch comes along.
      {" SG_ S2 M : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n SG_ V2 m3 : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n",
       "V2", "S2", "V2", 103},
  };
  const auto values = [&](const std::string& name) {
    std::set<double> shown;
    const TChartValues& points = frame->Core().ItemDataOfRow(RowOf(QString::fromStdString(name)) + 1)->Series->Values();
    for (size_t i = 0; i < points.Count(); ++i) shown.insert(points.Y(i));
    return shown;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Multiplexed);
    // The file's item is named after the file: not after a signal.
    const std::string dbc = dir.file("with" + c.Multiplexed + ".dbc");
    qdektest::writeAll(dbc, std::string(kHead) + "BO_ 528 Mux: 8 ECU\r\n" + c.Dbc);
    bool seen = false;
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [&seen, poll, dbc, &c] {
      auto* dialog = dynamic_cast<TfrmImportSignals*>(QApplication::activeModalWidget());
      if (!dialog) return;
      poll->stop();
      poll->deleteLater();
      seen = true;
      dialog->LoadFiles({dbc});
      QTreeWidgetItem* file = dialog->treeDBC->topLevelItem(0);
      if (c.Picked.empty()) {
        file->setCheckState(0, Qt::Checked);
      } else {
        dialog->treeDBC->expandAll();
        for (QTreeWidgetItemIterator it(file); *it; ++it)
          if ((*it)->text(0).toStdString() == c.Picked) (*it)->setCheckState(0, Qt::Checked);
      }
      dialog->actInsert->trigger();
      QTest::mouseClick(dialog->btnImport, Qt::LeftButton);
    });
    poll->start();
    frame->Action("actImportSignalsDBC")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(boxes.Requests().empty());
    ASSERT_GE(RowOf(QString::fromStdString(c.Switch)), 0);
    ASSERT_GE(RowOf(QString::fromStdString(c.Multiplexed)), 0);
    // Without this, V2 alone shows 100 to 103: the values of the other selectors.
    EXPECT_EQ(values(c.Multiplexed), (std::set<double>{c.Value}));
    frame->ChooseDbcFile = [dbc] { return dbc; };
    frame->Action("actImportMUX")->trigger();
    EXPECT_EQ(values(c.Multiplexed), (std::set<double>{c.Value}));
  }
}

TEST_F(ScopeDbcImports, MultiplexerInformationFromADbcFileSplitsTheRecordingsSignal) {
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("mux.yvd"), scopetest::MuxRecording()));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("mux.yvd"))));
  std::string dbc = dir.file("mux.dbc");
  qdektest::writeAll(dbc, std::string(kHead) +
                              "BO_ 2566849040 Mux: 8 ECU\r\n SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n"
                              " SG_ A m2 : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n");
  frame->ChooseDbcFile = [&] { return dbc; };
  // Item 2 is "A" of the multiplexed message.
  TyvdSignal* a = frame->Core().TabModeRoot()->FindSignalByHandle(2);
  ASSERT_TRUE(a && a->Name == "A" && a->messageHandle == scopetest::kMuxHandle);
  frame->Action("actImportMUX")->trigger();
  EXPECT_EQ(a->multiplexMark, 130);
  std::set<double> values;
  const TChartValues& points = frame->Core().FindItemData(a)->Series->Values();
  for (size_t i = 0; i < points.Count(); ++i) values.insert(points.Y(i));
  EXPECT_EQ(values, (std::set<double>{102}));
  EXPECT_TRUE(boxes.Requests().empty());
}

// Import MUX as the user runs it, the file picked in its box: a file that
// cannot be read, describes no multiplexed signal or matches no signal of the
// recording changes nothing and says nothing; a file read only in part marks
// what it describes and says what was left out, naming the file.
TEST_F(ScopeDbcImports, ImportMuxSaysNothingUnlessItReadTheFileInPart) {
  ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("mux.yvd"), scopetest::MuxRecording()));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("mux.yvd"))));
  TyvdSignal* a = frame->Core().TabModeRoot()->FindSignalByHandle(2);
  ASSERT_TRUE(a && a->Name == "A" && a->messageHandle == scopetest::kMuxHandle);
  const std::string mux =
      "BO_ 2566849040 Mux: 8 ECU\r\n SG_ Sel M : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n"
      " SG_ A m2 : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\r\n";
  qdektest::writeAll(dir.file("plain.dbc"), std::string(kHead) +
                                                "BO_ 2566849040 Mux: 8 ECU\r\n SG_ A : 8|8@1+ (1,0) [0|255] \"\" "
                                                "Vector__XXX\r\n");
  qdektest::writeAll(dir.file("other.dbc"), std::string(kHead) +
                                                "BO_ 1365 Other: 8 ECU\r\n SG_ A m2 : 8|8@1+ (1,0) [0|255] \"\" "
                                                "Vector__XXX\r\n");
  qdektest::writeAll(dir.file("part.dbc"), std::string(kHead) + mux +
                                               "BO_ 2566849041 More: 8 ECU\r\n SG_ B 8|8@1+ (1,0) [0|255] \"\" "
                                               "Vector__XXX\r\n");
  qdektest::ScriptedFileBoxes files;
  struct Case {
    const char* file;
    uint8_t mark;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"missing.dbc", 0, {}},
      {"plain.dbc", 0, {}},
      {"other.dbc", 0, {}},
      {"part.dbc", 130, {"\"part.dbc\": DBC line 13: signal B has no ':' after its name; the signal is left out"}},
  };
  for (const Case& c : cases) {
    files.answer = dir.file(c.file);
    files.asked.clear();
    boxes.ClearRequests();
    frame->Action("actImportMUX")->trigger();
    ASSERT_EQ(files.asked.size(), 1u) << c.file;
    EXPECT_EQ(files.asked[0].Title, "Load DBC file");
    EXPECT_EQ(files.asked[0].Filter, "DBC Files (*.dbc)|*.dbc");
    EXPECT_EQ(a->multiplexMark, c.mark) << c.file;
    std::vector<std::string> texts;
    for (const auto& r : boxes.Requests()) {
      texts.push_back(r.Text);
      EXPECT_EQ(r.Type, mtWarning) << c.file;
    }
    EXPECT_EQ(texts, c.texts) << c.file;
  }
}

}  // namespace
