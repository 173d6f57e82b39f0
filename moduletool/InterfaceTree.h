#pragma once
// The interface tree of the General page as data: the adapters of the device
// link with their channels, each entry a list of named properties, and the
// interface channel list the rest of the tool addresses the modules through.
// The window shows the nodes; choosing a channel is TMainFormCore's.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CMessageStructure.h"
#include "foundation/CommonClass.h"
#include "foundation/Constants.h"

namespace qdek::moduletool {

class TInterfaceManager;

// Kinds of the entries.
enum : uint8_t { pkAdapter = 22, pkChannel = 23, pkJ2534Adapter = 24, pkJ2534Device = 25 };
// Kinds of the tree nodes.
enum : uint8_t { nkAdapter = 0, nkJ2534Adapter = 1, nkChannel = 2, nkJ2534Device = 3 };

struct TOneProp {
  std::string PropName;
  std::string PropValue;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int16_t Reserved3 = 0;
  int32_t PropNumber = 0;
  uint8_t PropFlag = 0;
  bool PropFront = false;
};

class TPropData {
 public:
  uint8_t Kind = pkAdapter;
  bool HasProps = true;
  int FrontCount = -1;
  std::string EntryName;
  bool Locked = false;

  void AddProp(const TOneProp& prop, bool replace);
  void AddNumberProp(const std::string& name, int32_t number, uint8_t flag, bool replace, bool front);
  // Every "&" of the text becomes " and ".
  void AddTextProp(const std::string& name, const std::string& text, uint8_t flag, bool replace, bool front);
  const TOneProp* FindProp(const std::string& name) const;
  int PropCount() const { return static_cast<int>(props_.size()); }
  const TOneProp& GetProp(int index) const { return props_[static_cast<size_t>(index)]; }

 private:
  std::vector<TOneProp> props_;
};
using TPropDataList = std::vector<std::unique_ptr<TPropData>>;

// The data of one tree node.
struct TDeviceData {
  uint8_t NodeKind = nkAdapter;
  TNameValueArr NodeProps;
  // The value text; empty when absent.
  std::string FindProp(const std::string& name) const;
};

struct TDeviceTreeNode {
  std::string Text;
  int Parent = -1;  // index of the parent node; -1 at the top level
  TDeviceData Data;
  int Level() const { return Parent < 0 ? 0 : 1; }
};
// Nodes in display order: each adapter followed by its children.
using TDeviceTree = std::vector<TDeviceTreeNode>;

// Only these adapters become nodes; the others stay in "devices.ini" and are
// initialised when switched on there.
bool IsShownAdapter(const std::string& adapterName);

TPropDataList BuildPropList(const PTCANDeviceSettings& settings, TInterfaceManager& link);
// Builds the nodes and the interface channel list from the entries.
void BuildDeviceTree(TPropDataList& props, TDeviceTree& tree, TDeviceRecArr& channels);

// The first run of digits read backwards from the end (or forwards from the
// start) as an integer; NoNumber when there is none or it does not convert.
int32_t DigitsToInt(std::string& text, bool blank, bool fromStart);

}  // namespace qdek::moduletool
