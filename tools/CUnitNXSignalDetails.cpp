/*
 * Turns one selected channel, conversion, extension, dependency, group or recording into pages of
 * labelled fields, tables and channel lists. Show takes the first source pointer that is set,
 * derives the related objects from it, hides the pages that do not apply and then runs the Fill
 * methods. Each Fill method serves one page and disables it when handed null. Show empties the
 * pages beforehand, so the Fill methods can simply append. ShowChannel reruns Show for a channel
 * picked from a list, and Apply passes edited display settings on through Chart, which Show must
 * have loaded first.
 */
#include "tools/CUnitNXSignalDetails.h"

#include <algorithm>

#include "formats/MdfBlocks.h"
#include "formats/MdfConversion.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsDataCustom.h"
#include "formats/TcsRoot.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/CDLLStructure.h"
#include "recording/TyvdConfigurationStructure.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdYVS.h"

namespace {

std::string Real(double value) { return FloatToStr(value); }

// "0x" and the handle's two bytes in memory order.
std::string HandleText(uint16_t handle) { return "0x" + IntToHex(handle & 0xFF, 2) + IntToHex(handle >> 8, 2); }

// Seven letters are the upper limit for the count given to AddParameters.
const char* const kLetters[7] = {"A", "B", "C", "D", "E", "F", "G"};

// Labels the values A, B, C and so on by position, so their order must match the letters in the
// formula text. The array must hold at least count values, and count may not exceed 7.
void AddParameters(TDetailsPageContent& page, const double* values, int count) {
  for (int i = 0; i < count; ++i) page.Fields.push_back({kLetters[i], Real(values[i])});
}

// Falls back to the short name when the long one is empty. Sorting, list texts and the window
// caption use this same rule, so a channel reads alike in each place.
std::string ChannelName(const TmdfCN& channel) { return channel.name.empty() ? channel.shortName : channel.name; }

// The vector is taken by value, so sorting leaves the caller's copy alone. Names and Channels are
// filled in step: entry i of one belongs to entry i of the other, which is how a picked name leads
// back to its channel. The pointers are dereferenced while sorting, so callers must leave out null
// ones. The comparison goes by character code, which puts "Z" before "a".
void SortedChannels(TDetailsChannelList& list, std::vector<TmdfCN*> channels) {
  std::sort(channels.begin(), channels.end(),
            [](const TmdfCN* a, const TmdfCN* b) { return ChannelName(*a) < ChannelName(*b); });
  for (TmdfCN* c : channels) {
    list.Names.push_back(ChannelName(*c));
    list.Channels.push_back(c);
  }
}

// Parameter labels of each predefined method, in field order.
std::vector<const char*> MethodLabels(uint8_t method) {
  switch (method) {
    case csmAverage:
    case csmIntegral:
    case csmMaximum:
    case csmMinimum:
      return {"Input"};
    case csmBinaryAND:
    case csmBinaryXOR:
      return {"Input", "Mask"};
    case csmConst:
      return {"Constant"};
    case csmDelta:
    case csmGradient:
    case csmPhaseShift:
      return {"Input", "Count"};
    case csmMultiplex:
      return {"Input 1", "Input 2", "Input 3"};
    case csmThreshold1:
      return {"Constant 1", "Constant 2", "Input 1", "Input 2", "Constant 3"};
    case csmThreshold2:
    case csmThreshold4:
      return {"Constant 1", "Constant 2", "Input 1", "Input 2"};
    case csmThreshold3:
      return {"Constant 1", "Constant 2", "Input 1", "Input 2", "Input 3"};
    case csmWeightedCounter:
      return {"Input", "Constant 1", "Constant 2", "Factor"};
    // A method without labels gets no input fields in FillCsSignal, because the labels decide how
    // many are shown.
    default:
      return {};
  }
}

}  // namespace

// Captions are assigned by position and must stay in step with the page constants. Texts repeat,
// "Basic" three times for instance, so a page has to be told apart by its number and not by its
// caption.
TnxSignalDetails::TnxSignalDetails() {
  static const char* const captions[pgPageCount] = {"Basic", "Conversion", "Extension", "Dependency",
                                                    "Group", "Recording",  "Basic",     "Recording",
                                                    "Basic", "Conversion", "Container", "Chart"};
  for (int32_t p = 0; p < pgPageCount; ++p) Pages[size_t(p)].Caption = captions[p];
}

void TnxSignalDetails::Hide(std::initializer_list<int32_t> pages) {
  for (int32_t p : pages) Pages[size_t(p)].Visible = false;
}

// MdfChannel is the first source that Show tests, so the other source pointers can stay set
// without affecting the result. ScopeData and Chart are cleared because they belong to the item
// displayed before, not to this channel; the chart page is hidden as a result. With a null channel
// Show falls through to the next source that is set.
void TnxSignalDetails::ShowChannel(TmdfCN* channel) {
  MdfChannel = channel;
  ScopeData = nullptr;
  Chart = TnxDetailsChart();
  // Raised for this one call and lowered again, so that a later direct Show works out the visible
  // pages afresh.
  keepHidden_ = true;
  Show();
  keepHidden_ = false;
}

// Does nothing without a scope record or before Show has loaded the chart settings. DisplayChanged
// is taken over from Chart after its own Apply, since that is the call that can update it.
void TnxSignalDetails::Apply() {
  if (!ScopeData || !Chart.Loaded()) return;
  Chart.Apply();
  DisplayChanged = Chart.DisplayChanged;
}

void TnxSignalDetails::Show() {
  // Must be recorded before the loop below makes the pages visible, or the state that keepHidden_
  // restores would be lost.
  std::array<bool, pgPageCount> visibleBefore{};
  for (int32_t p = 0; p < pgPageCount; ++p) visibleBefore[size_t(p)] = Pages[size_t(p)].Visible;
  for (auto& page : Pages) {
    // Pages start out visible and enabled, and the branches below only take away. A newly added
    // page therefore appears for each source whose branch does not hide it. Clearing the contents
    // here also keeps data of the previous item from remaining on pages that are not filled this
    // time.
    page.Visible = page.Enabled = true;
    page.Fields.clear();
    page.Tables.clear();
    page.Lists.clear();
  }
  const auto mdfPages = {int32_t(pgBasic),      int32_t(pgConversion), int32_t(pgExtension),
                         int32_t(pgDependency), int32_t(pgGroup),      int32_t(pgRecording)};
  const auto yvdPages = {int32_t(pgYvdBasic), int32_t(pgYvdRecording)};
  const auto csPages = {int32_t(pgCcsSignal), int32_t(pgCcsConversion), int32_t(pgCcsRecording)};
  const auto hideAll = [this](std::initializer_list<int32_t> pages) { Hide(pages); };

  // Each branch sets just the pointers its source can supply. Those left null make the matching
  // Fill method disable its page.
  const TmdfCC* conversion = nullptr;
  const TmdfCE* extension = nullptr;
  const TmdfCD* dependency = nullptr;
  const TmdfCG* group = nullptr;
  const TmdfRoot* mdfFile = nullptr;
  const TyvdSignal* yvdSignal = nullptr;
  const TyvdRoot* yvdFile = nullptr;
  const TcsData* csSignal = nullptr;
  const TcsConversion* csConversion = nullptr;
  const TcsRoot* csFile = nullptr;

  // The order of this chain is a precedence: when several sources are set, the first one wins,
  // from MdfChannel down to CsFile.
  if (MdfChannel) {
    // These pointers are borrowed from the channel and may be null. A channel without a
    // conversion, for example, keeps its conversion page visible but disabled, unlike pages of the
    // other recording kinds, which are hidden.
    conversion = MdfChannel->conversion.get();
    extension = MdfChannel->extension.get();
    dependency = MdfChannel->dependency.get();
    group = MdfChannel->Group();
    mdfFile = MdfChannel->root;
    hideAll(yvdPages);
    hideAll(csPages);
    // The chart page edits a record in a scope, so it is offered only when the item came with one.
    if (!ScopeData) Hide({pgChart});
    Caption = "Item details [" + ChannelName(*MdfChannel) + "]";
    PanelCaption = "Specific item properties";
  } else if (MdfConversion) {
    conversion = MdfConversion;
    Hide({pgBasic, pgExtension, pgDependency, pgGroup, pgRecording, pgChart});
    hideAll(yvdPages);
    hideAll(csPages);
    Caption = "Conversion details [" + MdfConversion->GetConversionTypeText() + "]";
    PanelCaption = "Specific conversion properties";
  } else if (MdfExtension) {
    extension = MdfExtension;
    Hide({pgBasic, pgConversion, pgDependency, pgGroup, pgRecording, pgChart});
    hideAll(yvdPages);
    hideAll(csPages);
    Caption = "Extension details [" + MdfExtension->GetExtensionTypeText() + "]";
    PanelCaption = "Specific extension properties";
  } else if (MdfDependency) {
    dependency = MdfDependency;
    Hide({pgBasic, pgConversion, pgExtension, pgGroup, pgRecording, pgChart});
    hideAll(yvdPages);
    hideAll(csPages);
    Caption = "Dependency details [" + MdfDependency->GetDependencyTypeText() + "]";
    PanelCaption = "Specific dependency properties";
  } else if (MdfGroup) {
    // A group also brings its recording along, so the group page and the recording page both stay
    // visible.
    group = MdfGroup;
    mdfFile = MdfGroup->root;
    Hide({pgBasic, pgConversion, pgExtension, pgDependency, pgChart});
    hideAll(yvdPages);
    hideAll(csPages);
    Caption = "Signal group details";
    PanelCaption = "Specific item group properties";
  } else if (MdfFile) {
    mdfFile = MdfFile;
    Hide({pgBasic, pgConversion, pgExtension, pgDependency, pgGroup, pgChart});
    hideAll(yvdPages);
    hideAll(csPages);
    Caption = "Recording details [" + ExtractFileName(MdfFile->fileNameGiven) + "]";
    PanelCaption = "Specific recording properties";
  } else if (YvdSignal) {
    yvdSignal = YvdSignal;
    yvdFile = YvdSignal->root;
    hideAll(mdfPages);
    hideAll(csPages);
    if (!ScopeData) Hide({pgChart});
    Caption = "Item details [" + YvdSignal->Name + "]";
    PanelCaption = "Specific item properties";
  } else if (YvdFile) {
    yvdFile = YvdFile;
    hideAll(mdfPages);
    Hide({pgYvdBasic, pgChart});
    hideAll(csPages);
    Caption = "Recording details [" + ExtractFileName(YvdFile->fileName) + "]";
    PanelCaption = "Specific recording properties";
  } else if (CsSignal) {
    csSignal = CsSignal;
    csFile = CsSignal->Root;
    // The conversion may be null, in which case its page stays visible but disabled.
    csConversion = CsSignal->Conversion;
    hideAll(mdfPages);
    hideAll(yvdPages);
    if (!ScopeData) Hide({pgChart});
    Caption = "Item details [" + CsSignal->Name + "]";
    PanelCaption = "Specific item properties";
  } else if (CsConversion) {
    // The conversion knows its root, so the recording page can be filled although no signal was
    // given.
    csConversion = CsConversion;
    csFile = CsConversion->Root;
    hideAll(mdfPages);
    hideAll(yvdPages);
    Hide({pgCcsSignal});
    if (!ScopeData) Hide({pgChart});
    Caption = "Conversion details [" + CsConversionKindName(CsConversion) + "]";
    PanelCaption = "Specific conversion properties";
  } else if (CsFile) {
    csFile = CsFile;
    hideAll(mdfPages);
    hideAll(yvdPages);
    Hide({pgCcsSignal, pgCcsConversion, pgChart});
    Caption = "Recording details [" + ExtractFileName(CsFile->FileName) + "]";
    PanelCaption = "Specific recording properties";
  } else {
    // Without a source the Fill methods below receive null, and ActivePage ends as -1.
    for (auto& page : Pages) page.Visible = false;
  }
  // A channel opened from a list keeps the pages that were hidden before.
  if (keepHidden_)
    for (int32_t p = 0; p < pgPageCount; ++p)
      if (!visibleBefore[size_t(p)]) Pages[size_t(p)].Visible = false;

  // The Fill methods run for hidden pages as well, since they also set Enabled. MdfChannel can be
  // passed directly: when another branch was taken it is null.
  FillMdfChannel(MdfChannel);
  FillMdfConversion(conversion);
  FillMdfExtension(extension);
  FillMdfDependency(dependency);
  FillMdfGroup(group);
  FillMdfFile(mdfFile);
  FillYvdSignal(yvdSignal);
  FillYvdFile(yvdFile);
  FillCsSignal(csSignal);
  FillCsConversion(csConversion);
  FillCsFile(csFile);
  // The display settings need the item's record in its scope.
  Pages[pgChart].Enabled = ScopeData != nullptr;
  // Loads the settings that Apply later writes back; without ScopeData the chart keeps its
  // previous state.
  if (ScopeData) Chart.Load(Scope, *ScopeData, TabIndex);

  // Opens the first page, by page number, that is both visible and enabled, or -1 when there is
  // none. With YvdFile as the source, eleven of the twelve pages are hidden and pgYvdRecording is
  // the one that opens.
  ActivePage = -1;
  for (int32_t p = 0; p < pgPageCount; ++p)
    if (Pages[size_t(p)].Visible && Pages[size_t(p)].Enabled) {
      ActivePage = p;
      break;
    }
}

void TnxSignalDetails::FillMdfChannel(const TmdfCN* channel) {
  TDetailsPageContent& page = Pages[pgBasic];
  page.Enabled = channel != nullptr;
  if (!channel) return;
  page.Fields = {{"Short name", channel->shortName},
                 {"Long name", channel->longNameText, true},
                 {"Display name", channel->displayNameText, true},
                 {"Description", channel->description, true},
                 {"Comment", channel->commentText, true},
                 {"Data type", channel->GetDataTypeText()},
                 {"Bits number", IntToStr(channel->bitCount)},
                 {"Sampling rate", Real(channel->samplingRate)}};
  // The bounds are shown only when the channel marks them as valid; otherwise both rows are left
  // out rather than shown as numbers without meaning.
  if (channel->rangeValid) {
    page.Fields.push_back({"Low range bound", Real(channel->minimum)});
    page.Fields.push_back({"High range bound", Real(channel->maximum)});
  }
}

void TnxSignalDetails::FillMdfConversion(const TmdfCC* conversion) {
  TDetailsPageContent& page = Pages[pgConversion];
  page.Enabled = conversion != nullptr;
  if (!conversion) return;
  page.Fields = {{"Conversion", conversion->GetConversionTypeText()}, {"Units", conversion->units}};
  if (conversion->rangeValid) {
    page.Fields.push_back({"Low range bound", Real(conversion->minimum)});
    page.Fields.push_back({"High range bound", Real(conversion->maximum)});
  }
  // Kinds 0 and 3 to 7 get a formula row: kind 3 does, kinds 2 and 8 do not.
  const uint8_t kind = conversion->kind;
  if (kind == 0 || (kind >= 3 && kind <= 7))
    page.Fields.push_back({"Conversion formula", conversion->GetFormulaText()});
  // What follows depends on the evaluator's class and not on kind. A null evaluator fails each
  // cast, so the page then ends after the fields above.
  const TmdfConversionData* data = conversion->evaluator.get();
  if (auto* linear = dynamic_cast<const TmdfConversionDataLinear*>(data)) {
    // The two values are separate members here and are copied into an array for AddParameters; the
    // next three classes hold arrays already, read for 7, 6 and 6 values.
    const double values[2] = {linear->p1, linear->p2};
    AddParameters(page, values, 2);
  } else if (auto* exponential = dynamic_cast<const TmdfConversionDataExponential*>(data)) {
    AddParameters(page, exponential->p, 7);
  } else if (auto* polynomial = dynamic_cast<const TmdfConversionDataPolynomial*>(data)) {
    AddParameters(page, polynomial->p, 6);
  } else if (auto* rational = dynamic_cast<const TmdfConversionDataRational*>(data)) {
    AddParameters(page, rational->p, 6);
  } else if (auto* table = dynamic_cast<const TmdfConversionDataInterpolation*>(data)) {
    // The cells of a row follow the column headers by position, so a change to one needs the same
    // change to the other. An empty source table still yields a table with headers and no rows.
    TDetailsTable t{"Conversion table", {"Raw value", "Physical value"}, {}};
    for (const TmdfCDTableRec& r : table->table) t.Rows.push_back({Real(r.raw), Real(r.physical)});
    page.Tables.push_back(std::move(t));
  } else if (auto* text = dynamic_cast<const TmdfConversionDataText*>(data)) {
    TDetailsTable t{"Conversion table", {"Raw value", "Physical text"}, {}};
    for (const TmdfCDTextRec& r : text->entries) t.Rows.push_back({Real(r.value), r.text});
    page.Tables.push_back(std::move(t));
  } else if (auto* range = dynamic_cast<const TmdfConversionDataRangeText*>(data)) {
    TDetailsTable t{"Conversion table", {"Raw low bound", "Raw high bound", "Physical text"}, {}};
    for (const TmdfCDRangeRec& r : range->entries) t.Rows.push_back({Real(r.lower), Real(r.upper), r.text});
    page.Tables.push_back(std::move(t));
  }
}

void TnxSignalDetails::FillMdfExtension(const TmdfCE* extension) {
  TDetailsPageContent& page = Pages[pgExtension];
  page.Enabled = extension != nullptr;
  if (!extension) return;
  page.Fields = {{"Extension type", extension->GetExtensionTypeText()}};
  // Kind 0 has module and address fields; any other kind is read as a message extension.
  if (extension->kind == 0) {
    page.Fields.push_back({"Module number", IntToStr(extension->module)});
    // Padded to eight hex digits: address 4660 reads "0x00001234".
    page.Fields.push_back({"Address", "0x" + IntToHex(extension->address, 8)});
    page.Fields.push_back({"Description", extension->description});
    page.Fields.push_back({"ECU identification", extension->ecu});
  } else {
    page.Fields.push_back({"Message identification", "0x" + IntToHex(extension->messageId, 8)});
    page.Fields.push_back({"Channel index", IntToStr(extension->channelIndex)});
    page.Fields.push_back({"Message name", extension->messageName});
    page.Fields.push_back({"Sender name", extension->senderName});
  }
}

void TnxSignalDetails::FillMdfDependency(const TmdfCD* dependency) {
  TDetailsPageContent& page = Pages[pgDependency];
  page.Enabled = dependency != nullptr;
  if (!dependency) return;
  page.Fields = {{"Dependency type", dependency->GetDependencyTypeText()},
                 {"Dimensions", IntToStr(dependency->dimensions)}};
  // The field above shows the stored dimension count, while the rows come from the sizes list,
  // numbered from 1.
  if (dependency->dimensions > 0) {
    TDetailsTable sizes{"Dimensions sizes", {"Dimension", "Size"}, {}};
    for (size_t d = 0; d < dependency->sizes.size(); ++d)
      sizes.Rows.push_back({IntToStr(int64_t(d) + 1), IntToStr(dependency->sizes[d])});
    page.Tables.push_back(std::move(sizes));
  }
  TDetailsChannelList list{"Signal dependencies", {}, {}};
  std::vector<TmdfCN*> channels;
  // Entries without a channel are skipped because SortedChannels dereferences each pointer. The
  // list is added even when it ends up empty.
  for (const TmdfCDEntry& e : dependency->entries)
    if (e.channel) channels.push_back(e.channel);
  SortedChannels(list, channels);
  page.Lists.push_back(std::move(list));
}

void TnxSignalDetails::FillMdfGroup(const TmdfCG* group) {
  TDetailsPageContent& page = Pages[pgGroup];
  page.Enabled = group != nullptr;
  if (!group) return;
  page.Fields = {{"Recording group comment", group->GetComment(), true},
                 {"Record size", IntToStr(group->recordSize) + " Bytes"},
                 {"Records number", IntToStr(group->recordCount)},
                 {"Recorded signals", IntToStr(group->GetSignalCount())}};
  TDetailsChannelList list{"Recorded signals", {}, {}};
  std::vector<TmdfCN*> channels;
  // The time channel is recognised by its address and left out, as it is the group's time base and
  // not a signal of interest in the list. The number in the fields above comes from GetSignalCount
  // and not from this list.
  for (const auto& c : group->channels)
    if (c.get() != group->timeChannel) channels.push_back(c.get());
  SortedChannels(list, channels);
  page.Lists.push_back(std::move(list));
  const TmdfDG* data = group->DataGroup();
  // Either step may yield null: the group may have no data group, or the data group no trigger.
  const TmdfTR* trigger = data ? data->trigger.get() : nullptr;
  if (trigger) {
    page.Fields.push_back({"Trigger comment", trigger->GetComment(), true});
    page.Fields.push_back({"Trigger events", IntToStr(int64_t(trigger->events.size()))});
    TDetailsTable events{"Trigger events", {"Trigger time", "Pre trigger time", "Post trigger time"}, {}};
    for (const TmdfTRTrigger& e : trigger->events)
      events.Rows.push_back({Real(e.time), Real(e.preTime), Real(e.postTime)});
    page.Tables.push_back(std::move(events));
  } else {
    // A group without a trigger still shows a count of 0, but neither a comment nor a table. A
    // trigger without events also shows 0, together with its comment and an empty table.
    page.Fields.push_back({"Trigger events", "0"});
  }
}

void TnxSignalDetails::FillMdfFile(const TmdfRoot* file) {
  TDetailsPageContent& page = Pages[pgRecording];
  page.Enabled = file != nullptr;
  if (!file) return;
  page.Fields = {{"File name", file->fileNameGiven}};
  // The id and hd blocks are tested separately, so a recording that lacks one still shows the
  // fields of the other.
  if (file->id) {
    page.Fields.push_back({"File version", Trim(file->id->formatId)});
    page.Fields.push_back({"Program identifier", file->id->programId});
  }
  if (file->hd) {
    const TmdfHD& hd = *file->hd;
    page.Fields.push_back({"Recording time", hd.GetRecordingTimeText()});
    page.Fields.push_back({"Author", hd.author});
    page.Fields.push_back({"Organization", hd.organization});
    page.Fields.push_back({"Project name", hd.project});
    page.Fields.push_back({"Subject (measurement object)", hd.subject});
    page.Fields.push_back({"Comment", hd.GetComment(), true});
    // Time quality and timer fields appear from version number 320 on. They need both blocks:
    // without id the version is unknown and they are left out.
    if (file->id && file->id->versionNumber >= 320) {
      page.Fields.push_back({"Time quality class", hd.GetTimeQualityText()});
      page.Fields.push_back({"Timer identification", hd.timerId});
    }
  }
}

void TnxSignalDetails::FillYvdSignal(const TyvdSignal* signal) {
  TDetailsPageContent& page = Pages[pgYvdBasic];
  page.Enabled = signal != nullptr;
  if (!signal) return;
  // A CAN monitor signal of several members (a FlexRay item of one name)
  // lists the handles of every member.
  std::string itemHandles = HandleText(signal->itemHandle);
  std::string messageHandles = HandleText(signal->messageHandle);
  // Null for other signal classes. The result is used again further down, where it chooses between
  // the labels "PDU name" and "Message name".
  const auto* monitor = dynamic_cast<const TyvdSignalCanMonitor*>(signal);
  if (monitor && !monitor->flexrayGroup.empty()) {
    // The signal's own handles were only the starting value; they are dropped so that the lists
    // hold what the group's members supply.
    itemHandles.clear();
    messageHandles.clear();
    for (const TyvdSignalCanMonitor* member : monitor->flexrayGroup) {
      // The separator is added only once something precedes it. Members with handles 0x1234 and
      // 0x0001 give "0x3412, 0x0100", low byte first.
      itemHandles += (itemHandles.empty() ? "" : ", ") + HandleText(member->itemHandle);
      messageHandles += (messageHandles.empty() ? "" : ", ") + HandleText(member->messageHandle);
    }
  }
  page.Fields = {{"Item name", signal->Name},
                 {"Units", signal->Units},
                 {"Bus \\ Module \\ Protocol", signal->Path},
                 {"Data type", signal->GetValueTypeText()},
                 {"Item handle", itemHandles},
                 {"Message handle", messageHandles}};
  // The name of the item's message record, a monitor's as its PDU name;
  // none, no field.
  const std::string messageName = signal->MessageName();
  if (!messageName.empty()) page.Fields.push_back({monitor ? "PDU name" : "Message name", messageName});
  // A GPS item shows no conversion, its speed's knots-to-km/h factor neither.
  if (signal->sourceKind == 6) return;
  // The letters of the formula match the labels given by AddParameters. With A = 2, B = 10, C = 0
  // and D = 1, a raw value of 5 becomes 20.
  if (signal->rationalConversion) {
    page.Fields.push_back({"Conversion formula", "(A * raw + B) / (C * raw + D)"});
    const double values[4] = {signal->A, signal->B, signal->C, signal->D};
    AddParameters(page, values, 4);
  } else {
    TDetailsTable table{"Conversion table", {"Raw value", "Physical value"}, {}};
    // Stops at the shorter of the two lists: five X values and four Y values give four rows, and
    // neither list is read past its end.
    for (size_t i = 0; i < std::min(signal->tableX.size(), signal->tableY.size()); ++i)
      table.Rows.push_back({Real(signal->tableX[i]), Real(signal->tableY[i])});
    page.Tables.push_back(std::move(table));
  }
}

void TnxSignalDetails::FillYvdFile(const TyvdRoot* file) {
  TDetailsPageContent& page = Pages[pgYvdRecording];
  page.Enabled = file != nullptr;
  if (!file) return;
  page.Fields = {{"File name", file->fileName}};
  // The vehicle fields need the yvs structure; without it the page goes from the file name
  // straight to the firmware row.
  if (file->yvs) {
    const Ttarget_vehicle_struct& s = file->yvs->Structure();
    const Tvehicle_info_struct& v = s.vehicle_info;
    std::string identifier = "0x";
    // The cast to uint8_t matters where char is signed: a byte 0xF0 would otherwise turn negative
    // instead of giving the two digits "F0".
    for (char c : s.vehicle_id) identifier += IntToHex(uint8_t(c), 2);
    const std::string date = CharsToString(v.creation_date);
    // Six characters are split in pairs and the last pair is put into the 2000s: "123456" reads
    // "12/34/2056". Text of any other length is shown unchanged.
    const std::string shownDate =
        date.size() == 6 ? date.substr(0, 2) + "/" + date.substr(2, 2) + "/20" + date.substr(4, 2) : date;
    page.Fields.push_back({"Vehicle name", CharsToString(v.vehicle_name)});
    page.Fields.push_back({"Identifier", identifier});
    page.Fields.push_back({"YVS creation date", shownDate});
    page.Fields.push_back({"Software version", IntToStr(s.software_version)});
    page.Fields.push_back({"Vehicle identification number (VIN)", CharsToString(v.vin)});
    page.Fields.push_back({"Author", CharsToString(v.author)});
    page.Fields.push_back({"Calibration ID", CharsToString(v.calibration_id)});
    page.Fields.push_back({"Software ID", CharsToString(v.software_id)});
  }
  // The row is present even without a header, with an empty value.
  page.Fields.push_back({"Firmware version", file->header ? file->header->firmware : std::string()});
  page.Fields.push_back({"Logger type", file->GetLoggerTypeText()});
  page.Fields.push_back({"Logger mode", file->GetLoggerModeText()});
  const std::string format = FixedFormatSettings().ShortDateFormat + " " + FixedFormatSettings().ShortTimeFormat;
  for (int alarm = 1; alarm <= 2; ++alarm) {
    // Alarms are numbered from 1, and a time of exactly -1 stands for an alarm that is not set, so
    // it must be tested before formatting.
    const TDateTime time = file->GetAlarmTime(alarm);
    page.Fields.push_back(
        {"Alarm " + IntToStr(alarm), time == -1 ? std::string("Inactive") : FormatDateTime(format, time)});
  }
}

void TnxSignalDetails::FillCsSignal(const TcsData* signal) {
  TDetailsPageContent& page = Pages[pgCcsSignal];
  page.Enabled = signal != nullptr;
  if (!signal) return;
  std::string kind = signal->GetKindName();
  std::string description = signal->Description;
  // Inputs and formula are gathered first and appended at the end, because the assignment to
  // page.Fields below replaces whatever the page held.
  std::vector<TDetailsField> inputs;
  std::string formula;
  bool showFormula = false;
  if (auto* f = dynamic_cast<const TcsDataFormula*>(signal)) {
    formula = f->Expression;
    showFormula = true;
  } else if (auto* c = dynamic_cast<const TcsDataCustom*>(signal)) {
    // Names and help texts are looked up for methods 1 to 16. Outside that range the plain kind
    // name and the signal's own description remain.
    if (c->Method >= 1 && c->Method <= 16) {
      kind += "\\" + std::string(CsMethodDisplayName(c->Method));
      description = CsMethodHelpText(c->Method);
    }
    const std::vector<const char*> labels = MethodLabels(c->Method);
    const std::vector<std::string> values = c->GetParameterTexts();
    // The labels set the number of rows: three labels with two values leave the third row blank,
    // and surplus values are not shown.
    for (size_t i = 0; i < labels.size(); ++i) inputs.push_back({labels[i], i < values.size() ? values[i] : ""});
  } else if (auto* b = dynamic_cast<const TcsDataBitwise*>(signal)) {
    kind += "\\" + b->GetModeName();
    // A bitwise signal may have no input yet; the row then stays with an empty value.
    inputs.push_back({"Input", b->Input ? b->Input->Reference : std::string()});
    // Padded to eight hex digits, so a mask of 255 reads "0x000000FF".
    inputs.push_back({"Mask", "0x" + IntToHex(b->Mask, 8)});
  }
  // A negative rate together with a named item means the rate follows that item, so its name is
  // shown. A negative rate without a name is shown as the number.
  const bool fromItem = signal->Rate < 0 && !signal->RateItem.empty();
  page.Fields = {{"Item name", signal->Name},
                 {"Units", signal->Units},
                 {"Output type", signal->GetDataTypeName()},
                 {"Description", description, true},
                 {"Signal type", kind},
                 {"Sampling rate", fromItem ? signal->RateItem : IntToStr(signal->Rate)}};
  if (showFormula) page.Fields.push_back({"Formula expression", formula, true});
  for (TDetailsField& input : inputs) page.Fields.push_back(std::move(input));
}

void TnxSignalDetails::FillCsConversion(const TcsConversion* conversion) {
  TDetailsPageContent& page = Pages[pgCcsConversion];
  page.Enabled = conversion != nullptr;
  if (!conversion) return;
  page.Fields = {{"Conversion", CsConversionKindName(conversion)}};
  // The linear and rational classes get a formula and lettered parameters, the table classes a
  // table. A conversion of another class shows just its kind name.
  if (auto* linear = dynamic_cast<const TcsConversionLinear*>(conversion)) {
    page.Fields.push_back({"Conversion formula", CsConversionFormulaText(conversion)});
    const double values[2] = {linear->A, linear->B};
    AddParameters(page, values, 2);
  } else if (auto* rational = dynamic_cast<const TcsConversionRational*>(conversion)) {
    page.Fields.push_back({"Conversion formula", CsConversionFormulaText(conversion)});
    // Six parameters, A to F, in the order of the labels that AddParameters assigns.
    const double values[6] = {rational->A, rational->B, rational->C, rational->D, rational->E, rational->F};
    AddParameters(page, values, 6);
  } else if (auto* table = dynamic_cast<const TcsConversionNumberTable*>(conversion)) {
    TDetailsTable t{"Conversion table", {"Input (Double)", "Output (Double)"}, {}};
    for (int32_t i = 0; i < table->GetCount(); ++i)
      t.Rows.push_back({Real(table->GetInput(i)), Real(table->GetOutput(i))});
    page.Tables.push_back(std::move(t));
  } else if (auto* text = dynamic_cast<const TcsConversionText*>(conversion)) {
    TDetailsTable t{"Conversion table", {"Input (Integer)", "Output (Text)"}, {}};
    // The input of a text table is a whole number and is formatted as one, whereas the number and
    // range tables go through Real.
    for (int32_t i = 0; i < text->GetCount(); ++i) t.Rows.push_back({IntToStr(text->GetValue(i)), text->GetText(i)});
    page.Tables.push_back(std::move(t));
  } else if (auto* range = dynamic_cast<const TcsConversionTextRange*>(conversion)) {
    TDetailsTable t{"Conversion table", {"Low (Double)", "High (Double)", "Output (Text)"}, {}};
    // The index runs over the range's own count, and the cells follow the order of the three
    // headers.
    for (int32_t i = 0; i < range->GetCount(); ++i)
      t.Rows.push_back({Real(range->GetLowBound(i)), Real(range->GetHighBound(i)), range->GetText(i)});
    page.Tables.push_back(std::move(t));
  }
}

// Show hands over the root of a signal or conversion as well as a recording selected directly, so
// the page looks the same by each of these routes.
void TnxSignalDetails::FillCsFile(const TcsRoot* file) {
  TDetailsPageContent& page = Pages[pgCcsRecording];
  page.Enabled = file != nullptr;
  if (!file) return;
  page.Fields = {{"File name", file->FileName},
                 {"File version", file->Version},
                 {"Author", file->Author},
                 {"Organization", file->Organization},
                 {"Project name", file->Project},
                 {"Application", file->ApplicationName + " v" + file->ApplicationVersion},
                 {"Description", file->Description, true}};
}
