#pragma once
// What the signal details dialog shows of one object of the viewer: an MDF
// channel or one of its blocks or its file, a recording signal or file, a
// calculated signal, its conversion or its container. The first object set
// decides the pages; each page is a list of labelled texts, tables and
// channel lists that the dialog lays out.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/CUnitNXDetailsChart.h"

class TmdfCN;
class TmdfCC;
class TmdfCE;
class TmdfCD;
class TmdfCG;
class TmdfRoot;
class TyvdSignal;
class TyvdRoot;
class TcsData;
class TcsConversion;
class TcsRoot;

enum TDetailsPage : int32_t {
  pgBasic = 0,
  pgConversion,
  pgExtension,
  pgDependency,
  pgGroup,
  pgRecording,
  pgYvdBasic,
  pgYvdRecording,
  pgCcsSignal,
  pgCcsConversion,
  pgCcsRecording,
  pgChart,
  pgPageCount
};

struct TDetailsField {
  std::string Label;
  std::string Value;
  bool Memo = false;
};

struct TDetailsTable {
  std::string Title;
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;
};

// A list of channels that opens the details of the one chosen.
struct TDetailsChannelList {
  std::string Title;
  std::vector<std::string> Names;
  std::vector<TmdfCN*> Channels;
};

struct TDetailsPageContent {
  const char* Caption = "";
  bool Visible = true;
  bool Enabled = true;
  std::vector<TDetailsField> Fields;
  std::vector<TDetailsTable> Tables;
  std::vector<TDetailsChannelList> Lists;
};

class TnxSignalDetails {
 public:
  TnxSignalDetails();

  TmdfCN* MdfChannel = nullptr;
  TmdfCC* MdfConversion = nullptr;
  TmdfCE* MdfExtension = nullptr;
  TmdfCD* MdfDependency = nullptr;
  TmdfCG* MdfGroup = nullptr;
  TmdfRoot* MdfFile = nullptr;
  TyvdSignal* YvdSignal = nullptr;
  TyvdRoot* YvdFile = nullptr;
  // The item's display record in a scope and that scope; nil outside one.
  // The Chart page needs the record; the scope gives group ranges and shows
  // or hides the item.
  TScopeCustomData* ScopeData = nullptr;
  TnxScope* Scope = nullptr;
  int32_t TabIndex = 0;
  TcsData* CsSignal = nullptr;
  TcsConversion* CsConversion = nullptr;
  TcsRoot* CsFile = nullptr;
  bool DisplayChanged = false;
  // The Chart page's state while ScopeData is set.
  TnxDetailsChart Chart;

  std::string Caption;
  std::string PanelCaption;
  std::array<TDetailsPageContent, pgPageCount> Pages;
  int32_t ActivePage = -1;

  // Fills the pages from the first object set.
  void Show();
  // A channel chosen from a list: its details, in the pages shown before.
  void ShowChannel(TmdfCN* channel);
  // OK: the Chart page's edits reach the item; DisplayChanged tells the
  // scope to read its window again.
  void Apply();

 private:
  void Hide(std::initializer_list<int32_t> pages);
  void FillMdfChannel(const TmdfCN* channel);
  void FillMdfConversion(const TmdfCC* conversion);
  void FillMdfExtension(const TmdfCE* extension);
  void FillMdfDependency(const TmdfCD* dependency);
  void FillMdfGroup(const TmdfCG* group);
  void FillMdfFile(const TmdfRoot* file);
  void FillYvdSignal(const TyvdSignal* signal);
  void FillYvdFile(const TyvdRoot* file);
  void FillCsSignal(const TcsData* signal);
  void FillCsConversion(const TcsConversion* conversion);
  void FillCsFile(const TcsRoot* file);
  bool keepHidden_ = false;
};
