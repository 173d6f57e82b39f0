/*
 * Turns adapter settings into an ordered list of property entries, then turns that list into a
 * flat node array and a channel list. BuildPropList emits each adapter directly before its
 * channels or devices, and BuildDeviceTree relies on that order, because an entry belongs to the
 * last adapter seen. The INDEX property ties the two outputs together: it is numbered in the first
 * step, copied into node and channel record in the second, and used there to find a channel's node
 * for its caption. Property names are the only keys between the steps, so a name changed on one
 * side must change on the other.
 */
#include "moduletool/InterfaceTree.h"

#include <algorithm>
#include <cctype>

#include "foundation/CommonFunc.h"
#include "moduletool/InterfaceManager.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

// ---------------------------------------------------------------- properties

void TPropData::AddProp(const TOneProp& prop, bool replace) {
  // A locked entry drops the property silently; callers get no sign of it.
  if (Locked) return;
  for (auto& p : props_)
    if (SameText(p.PropName, prop.PropName) && replace) {
      // Replacing keeps the property's place in the list and leaves FrontCount alone, even if the
      // front flag changes. Without replace a second property of the same name is added, and
      // FindProp then returns whichever stands first.
      p.PropValue = prop.PropValue;
      p.PropNumber = prop.PropNumber;
      p.PropFlag = prop.PropFlag;
      p.PropFront = prop.PropFront;
      return;
    }
  TOneProp added = prop;
  // A blank value gives up its front place and is appended like an ordinary property.
  if (Trim(added.PropValue).empty()) added.PropFront = false;
  if (!added.PropFront) {
    props_.push_back(added);
    return;
  }
  // FrontCount starts at -1, so the first front property makes it 1 and goes to position 0, the
  // next to 1, and so on. Front properties thus keep their order of adding and stand before the
  // others, even when ordinary ones were added earlier.
  FrontCount = FrontCount < 0 ? 1 : FrontCount + 1;
  // The clamp keeps the insert position inside the list should the public FrontCount run ahead of
  // its size.
  const size_t at = std::min(props_.size(), static_cast<size_t>(FrontCount - 1));
  props_.insert(props_.begin() + static_cast<std::ptrdiff_t>(at), added);
}

void TPropData::AddNumberProp(const std::string& name, int32_t number, uint8_t flag, bool replace, bool front) {
  TOneProp p;
  p.PropName = name;
  // The number is kept as text too, since node properties are looked up as text while the channel
  // records read PropNumber.
  p.PropValue = std::to_string(number);
  p.PropNumber = number;
  p.PropFlag = flag;
  p.PropFront = front;
  AddProp(p, replace);
}

void TPropData::AddTextProp(const std::string& name, const std::string& text, uint8_t flag, bool replace, bool front) {
  TOneProp p;
  p.PropName = name;
  // PropNumber stays 0 for text properties. No spaces are merged: "A&B" becomes "A and B", but "A
  // & B" gets two spaces on each side of the word.
  for (char ch : text) {
    if (ch == '&')
      p.PropValue += " and ";
    else
      p.PropValue.push_back(ch);
  }
  p.PropFlag = flag;
  p.PropFront = front;
  AddProp(p, replace);
}

// The pointer refers into the property vector, so a later AddProp may invalidate it.
const TOneProp* TPropData::FindProp(const std::string& name) const {
  for (const auto& p : props_)
    if (SameText(p.PropName, name)) return &p;
  return nullptr;
}

std::string TDeviceData::FindProp(const std::string& name) const {
  // A property with an empty value and a missing one look the same to the caller.
  const TNameValue* nv = FindNameValue(NodeProps, name);
  return nv ? nv->Value : std::string();
}

// For "ab12c34x" the backward search gives 34 and the forward one 12. With blank set, the caller's
// text becomes "ab12c" plus three spaces, or four spaces plus "c34x". A minus sign is not part of
// the run.
int32_t DigitsToInt(std::string& text, bool blank, bool fromStart) {
  const int n = static_cast<int>(text.size());
  auto digit = [&text](int i) { return std::isdigit(static_cast<unsigned char>(text[static_cast<size_t>(i)])) != 0; };
  int first = -1, last = -1;
  if (fromStart) {
    int i = 0;
    while (i < n && !digit(i)) ++i;
    // Without digits, first ends up one past last in both directions, which leaves the run empty.
    first = i;
    while (i < n && digit(i)) ++i;
    last = i - 1;
  } else {
    int i = n - 1;
    while (i >= 0 && !digit(i)) --i;
    last = i;
    while (i >= 0 && digit(i)) --i;
    first = i + 1;
  }
  std::string run;
  if (first <= last && first >= 0 && last < n)
    run = text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  if (blank) {
    // Everything passed over, the run included.
    const int from = fromStart ? 0 : (run.empty() ? 0 : first);
    // When no digits were found the whole text is blanked.
    const int to = fromStart ? (run.empty() ? n : last + 1) : n;
    std::fill(text.begin() + from, text.begin() + to, ' ');
  }
  // Ten digits are well within int64_t, so stoll cannot overflow. Leading zeros count towards the
  // ten.
  if (run.empty() || run.size() > 10) return NoNumber;
  const int64_t v = std::stoll(run);
  return v > NoNumber ? NoNumber : static_cast<int32_t>(v);
}

// ---------------------------------------------------------------- the tree

bool IsShownAdapter(const std::string& adapterName) {
  // The comparison is exact, case included.
  return adapterName == "Kvaser Leaf Light HS" || adapterName == "Kvaser Memorator HS/HS" ||
         adapterName == "Tamrix Sorva KX/KW";
}

TPropDataList BuildPropList(const PTCANDeviceSettings& settings, TInterfaceManager& link) {
  TPropDataList list;
  int index = -1;
  for (const auto& s : settings) {
    const std::string picture = TInterfaceManager::GetDevicePictureName(s.DeviceType);
    const bool on = SameText(s.ActiveText, "on");
    // The status repeats the switch in the settings; no adapter is asked here.
    const std::string status = on ? "Initialized" : "NOT Initialized";
    auto adapter = std::make_unique<TPropData>();
    const bool j2534 = s.DeviceName == "J2534";
    adapter->Kind = j2534 ? pkJ2534Adapter : pkAdapter;
    adapter->EntryName = s.DeviceName;
    adapter->AddTextProp("NAME", s.DeviceName, 0, true, true);
    adapter->AddTextProp("STATUS", status, 0, true, true);
    adapter->AddTextProp("ACTIVE", s.ActiveText, 0, true, true);
    if (s.DeviceName == "Vector PCMCIA Card") adapter->AddNumberProp("CAN-ID", link.VectorCanIdWidth, 0, true, false);
    if (s.DeviceName == "VectorXL PCMCIA Card")
      adapter->AddNumberProp("CAN-ID", link.VectorXLCanIdWidth, 0, true, false);
    if (s.DeviceName == "Flex Ray") adapter->AddTextProp("CONFIG-FILE", link.FlexRayConfigFile, 0, true, false);
    if (j2534) {
      // This is the last index given out so far, or -1 when nothing came before; the adapter takes
      // none of its own.
      adapter->AddNumberProp("INDEX", index, 0, true, false);
      adapter->AddNumberProp("ID", s.DeviceType, 0, true, false);
      list.push_back(std::move(adapter));
      const int32_t rate = ChannelRateKbit(ChannelRateText(s, 0)).value_or(NoNumber);
      // The scan comes first because the loop below reads the list it belongs to.
      link.ScanPassThruDevices();
      for (const auto& d : link.PassThruDevices) {
        auto dev = std::make_unique<TPropData>();
        dev->Kind = pkJ2534Device;
        dev->EntryName = d.Caption;
        dev->AddTextProp("NAME", d.Caption, 0, true, true);
        dev->AddNumberProp("BAUD-RATE", rate, 0, true, false);
        dev->AddTextProp("STATUS", status, 0, true, true);
        dev->AddNumberProp("CAN-ID", link.PassThruCanIdWidth, 0, true, false);
        dev->AddTextProp("ACTIVE", d.Caption == link.PassThruName ? "ON" : "OFF", 0, true, true);
        dev->AddNumberProp("ID", s.DeviceType, 0, true, false);
        dev->AddTextProp("PICTURE", d.Caption.find("Sorva ARM") != std::string::npos ? "Sorvakw.jpg" : picture, 0, true,
                         false);
        // One counter runs through all settings, hidden adapters included: an adapter with two
        // channels takes 0 and 1, the next one starts at 2.
        dev->AddNumberProp("INDEX", ++index, 0, true, false);
        list.push_back(std::move(dev));
      }
      continue;
    }
    adapter->AddNumberProp("ID", s.DeviceType, 0, true, false);
    adapter->AddTextProp("PICTURE", picture, 0, true, false);
    list.push_back(std::move(adapter));
    for (int c = 0; c < 2; ++c) {
      const std::string& name = c == 0 ? s.Channel1Name : s.Channel2Name;
      // The first channel is listed even without a name; an unnamed second one means a
      // single-channel adapter.
      if (c == 1 && name.empty()) break;
      const bool active = c == 0 ? s.Channel1Active : s.Channel2Active;
      // The rate the adapter is opened with; no number for a rate it is not.
      const int32_t rate = ChannelRateKbit(ChannelRateText(s, c)).value_or(NoNumber);
      auto ch = std::make_unique<TPropData>();
      ch->Kind = pkChannel;
      std::string shortName = name;
      // Only a lower-case "can " at the very start is cut: "can 1" becomes "1".
      if (shortName.rfind("can ", 0) == 0) shortName.erase(0, 4);
      ch->EntryName = shortName;
      ch->AddTextProp("NAME", shortName, 0, true, true);
      ch->AddNumberProp("BAUD-RATE", rate, 0, true, false);
      ch->AddTextProp("ONLINE", active ? "YES" : "NO", 0, true, false);
      ch->AddTextProp("STATUS", status, 0, true, true);
      ch->AddTextProp("ACTIVE", active ? "ON" : "OFF", 0, true, true);
      ch->AddNumberProp("ID", s.DeviceType, 0, true, false);
      ch->AddNumberProp("CHANNEL", c, 0, true, false);
      ch->AddTextProp("PICTURE", picture, 0, true, false);
      ch->AddNumberProp("INDEX", ++index, 0, true, false);
      list.push_back(std::move(ch));
    }
  }
  link.SelectPassThruDevice(link.PassThruName);
  return list;
}

void BuildDeviceTree(TPropDataList& props, TDeviceTree& tree, TDeviceRecArr& channels) {
  tree.clear();
  channels.clear();
  int adapterNode = -1, lastDeviceNode = -1;
  bool skipping = false;
  std::string adapterName;
  auto copyProps = [](const TPropData& entry, TDeviceData& data) {
    for (int i = 0; i < entry.PropCount(); ++i) {
      const TOneProp& p = entry.GetProp(i);
      TNameValue nv;
      nv.Name = p.PropName;
      nv.Value = p.PropValue;
      nv.Number = p.PropNumber;
      nv.Flag = p.PropFlag;
      nv.FrontFlag = p.PropFront ? 1 : 0;
      data.NodeProps.push_back(nv);
    }
  };
  auto number = [](const TPropData& e, const char* name) {
    const TOneProp* p = e.FindProp(name);
    return p ? p->PropNumber : 0;
  };
  for (auto& entry : props) {
    const bool isAdapter = entry->Kind == pkAdapter || entry->Kind == pkJ2534Adapter;
    if (isAdapter) {
      // The flag holds until the next adapter entry, so the children of a hidden adapter are
      // dropped with it.
      skipping = !IsShownAdapter(entry->EntryName);
      if (skipping) continue;
      adapterName = entry->EntryName;
      // PARENT must be added before copyProps for the node to receive it; the caller's entry is
      // changed as well.
      entry->AddTextProp("PARENT", adapterName, 0, true, false);
      TDeviceTreeNode node;
      node.Text = entry->EntryName;
      node.Data.NodeKind = entry->Kind == pkJ2534Adapter ? nkJ2534Adapter : nkAdapter;
      copyProps(*entry, node.Data);
      tree.push_back(std::move(node));
      adapterNode = static_cast<int>(tree.size()) - 1;
      // Keeps a channel of this adapter from being hung under a device of the previous one.
      lastDeviceNode = -1;
      continue;
    }
    if (skipping || adapterNode < 0) continue;
    entry->AddTextProp("PARENT", adapterName, 0, true, false);
    TDeviceTreeNode node;
    node.Text = entry->EntryName;
    if (entry->Kind == pkJ2534Device) {
      node.Parent = adapterNode;
      node.Data.NodeKind = nkJ2534Device;
    } else {
      node.Parent = lastDeviceNode >= 0 ? lastDeviceNode : adapterNode;
      node.Data.NodeKind = nkChannel;
    }
    copyProps(*entry, node.Data);
    tree.push_back(std::move(node));
    if (entry->Kind == pkJ2534Device) lastDeviceNode = static_cast<int>(tree.size()) - 1;
    TDeviceRec rec;
    // An empty name marks the record for the caption pass at the end.
    rec.DeviceName = entry->Kind == pkJ2534Device ? entry->EntryName : std::string();
    // ListIndex counts the listed channels without gaps, while INDEX can skip numbers where
    // adapters are hidden.
    rec.ListIndex = static_cast<int32_t>(channels.size());
    rec.DeviceType = number(*entry, "ID");
    // J2534 devices carry no CHANNEL property, so they get 0.
    rec.Channel = number(*entry, "CHANNEL");
    rec.AdapterIndex = number(*entry, "INDEX");
    const TOneProp* active = entry->FindProp("ACTIVE");
    rec.ActiveOn = active && SameText(active->PropValue, "on");
    channels.push_back(rec);
  }
  // A J2534 adapter without devices goes.
  for (int i = static_cast<int>(tree.size()) - 1; i >= 0; --i) {
    if (tree[static_cast<size_t>(i)].Data.NodeKind != nkJ2534Adapter) continue;
    const bool hasChildren =
        std::any_of(tree.begin(), tree.end(), [i](const TDeviceTreeNode& n) { return n.Parent == i; });
    if (hasChildren) continue;
    tree.erase(tree.begin() + i);
    // Erasing moves later nodes down one: with node 2 gone, a parent index of 4 becomes 3. Going
    // backwards keeps the indices still to be visited valid.
    for (auto& n : tree)
      if (n.Parent > i) --n.Parent;
  }
  // Captions: the adapter's name, or with two channels also the channel's.
  for (auto& rec : channels) {
    if (!rec.DeviceName.empty()) continue;
    int match = -1;
    // A node whose INDEX does not convert yields -2, which BuildPropList never assigns, so it
    // matches no channel built from its entries.
    for (size_t i = 0; i < tree.size(); ++i)
      if (tree[i].Data.NodeKind == nkChannel && StrToIntDef(tree[i].Data.FindProp("INDEX"), -2) == rec.AdapterIndex)
        match = static_cast<int>(i);
    if (match < 0) {
      rec.DeviceName = "Channel " + std::to_string(rec.AdapterIndex - 1);
      continue;
    }
    const TDeviceTreeNode& node = tree[static_cast<size_t>(match)];
    const int parent = node.Parent;
    const auto children =
        std::count_if(tree.begin(), tree.end(), [parent](const TDeviceTreeNode& n) { return n.Parent == parent; });
    const std::string adapter = parent >= 0 ? tree[static_cast<size_t>(parent)].Text : node.Text;
    // An adapter X with one channel is captioned "X"; with channels 1 and 2 the captions are "X,
    // 1" and "X, 2".
    rec.DeviceName = children < 2 ? adapter : adapter + ", " + node.Data.FindProp("NAME");
  }
}

}  // namespace qdek::moduletool
