// qdek-probe module --sim N ...: the module tool's core against N simulated
// Q-Dek modules on the simulated CAN bus, in-process, through libtessbus.so
// as the program loads it.
#ifdef QDEK_PROBE_SIM
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "SimIoModule.h"
#include "SimWorld.h"
#include "moduletool/InterfaceManager.h"
#include "moduletool/NetQuay.h"
#include "moduletool/TModuleTool.h"
#include "moduletool/TPageHandlers.h"
#include "moduletool/TStatusMessageList.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "probe/ProbeCommand.h"
#include "probe/cmd_module.h"

using namespace qdek::moduletool;

namespace probe::module {

namespace {

// Drives the module tool's core from the command line against modules on a simulated bus. The run
// function checks the arguments, builds a SimSession and hands over to a handler from extraActions
// or to one of the built-in branches. Pages are read and written through a table of named text
// fields, so printing and committing use the same keys. A page has to be set and loaded before its
// fields mean anything, because the table works on the tool's Pages and not on the module.
// Simulated time moves when this code or the tool's Sleep advances the world.
const char* const kTcTypes[8] = {
    "K-type (-200 +1300 degC)", "T-type (-200 +400 degC)",  "J-type  (-200 +1200 degC)", "R-type (-50 +1750 degC)",
    "N-type (-200 +1300 degC)", "E-type (-200 +1000 degC)", "B-type (+50 +1800 degC)",   ""};

// The comparison is exact, including case and spaces. When nothing matches, the error lists the
// accepted texts, so a caller can pass raw user input.
int indexOf(const std::vector<std::string>& items, const std::string& text, const std::string& key) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) return static_cast<int>(i);
  std::string list;
  for (const auto& i : items) list += (list.empty() ? "" : ", ") + i;
  throw UsageError{key + " must be one of: " + list};
}

// Both accessors get the pages as an argument and keep no reference to them, so a table stays
// usable after Pages is replaced. An empty control adds nothing to the changed list, and an empty
// idCombo means the value is stored without the identifier check.
struct Field {
  std::function<std::string(const TModulePages&)> get;
  std::function<void(TModulePages&, const std::string&)> set;
  std::string control;  // the control Commit looks for in the changed list
  std::string idCombo;  // an identifier box: its value passes the box's rules
};

// The vector keeps the order in which entries are added, and printPage prints in that order. The
// same key can appear on two pages and reach the same data: adc03_id is group 0 on both general
// and analog.
std::vector<std::pair<std::string, Field>> fields(const std::string& page) {
  std::vector<std::pair<std::string, Field>> f;
  // The accessors copy g, since they are called after this function has returned. The helper
  // itself holds f by reference and is used only while the table is built.
  auto group = [&](const std::string& name, int g) {
    f.push_back({name + "_id",
                 {[g](const TModulePages& p) { return p.Groups[g].IdText; },
                  [g](TModulePages& p, const std::string& v) { p.Groups[g].IdText = v; }, "", kUniqueIdComboNames[g]}});
    f.push_back({name + "_rate",
                 {[g](const TModulePages& p) { return p.Groups[g].RateText; },
                  [g](TModulePages& p, const std::string& v) { p.Groups[g].RateText = v; }, "", ""}});
  };
  // One ref function serves reading and writing: it yields the index inside the pages, and the
  // items translate between that index and its text.
  auto choice = [&](const std::string& key, std::vector<std::string> items, std::function<int&(TModulePages&)> ref,
                    const std::string& control = "") {
    f.push_back(
        {key,
         {[items, ref](const TModulePages& p) {
            // The cast is there because ref takes non-const pages; the getter only reads through
            // the result.
            int i = ref(const_cast<TModulePages&>(p));
            // An index outside the list, such as -1 for nothing selected, prints as empty text
            // instead of reading past the items.
            return i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<size_t>(i)] : "";
          },
          [items, ref, key](TModulePages& p, const std::string& v) { ref(p) = indexOf(items, v, key); }, control, ""}});
  };
  const std::vector<std::string> endian{"Intel", "Motorola"};
  if (page == "general") {
    choice(
        "sleep_mode", {"No Sleep", "After Time"}, [](TModulePages& p) -> int& { return p.SleepModeIndex; },
        "ergSleepMode");
    // Text that is not a number leaves the current sleep time in place, because the current value
    // is the default of the conversion.
    f.push_back({"sleep_time",
                 {[](const TModulePages& p) { return IntToStr(p.SleepTime); },
                  [](TModulePages& p, const std::string& v) { p.SleepTime = StrToIntDef(v, p.SleepTime); },
                  "ae_SleepTime", ""}});
    choice("endian", endian, [](TModulePages& p) -> int& { return p.EndianIndex; });
    group("adc03", 0);
  } else if (page == "analog") {
    group("adc03", 0);
    group("adc47", 1);
    group("tc03", 2);
    group("tc47", 3);
    choice("endian", endian, [](TModulePages& p) -> int& { return p.EndianIndex; });
    choice("hw_range", {"Range 1", "Range 2"}, [](TModulePages& p) -> int& { return p.HwRangeIndex; });
    // Gives sw_range0 to sw_range7. Each accessor copies c, as the loop variable is gone when it
    // runs.
    for (int c = 0; c < 8; ++c)
      choice("sw_range" + std::to_string(c), {"Range 1", "Range 2", "Range 3"},
             [c](TModulePages& p) -> int& { return p.SwRangeIndex[static_cast<size_t>(c)]; });
    // Takes the first seven of the eight names, so an index of 7 prints as empty text and cannot
    // be chosen by name.
    choice("tc_type", std::vector<std::string>(kTcTypes, kTcTypes + 7),
           [](TModulePages& p) -> int& { return p.TcTypeIndex; });
  } else if (page == "digital") {
    group("digin", 4);
    for (int pin = 0; pin < 4; ++pin) {
      const std::string n = "pin" + std::to_string(pin + 1);
      // The first three pins own a message group and an edge setting; the fourth has just a
      // function and an output mode. For pin = 2 the keys start with pin3 and the group is 7.
      if (pin < 3) {
        group(n, 5 + pin);
        choice(n + "_edge", {"Rising", "Falling"},
               [pin](TModulePages& p) -> int& { return p.Pins[static_cast<size_t>(pin)].EdgeIndex; });
      }
      f.push_back({n + "_function",
                   {[pin](const TModulePages& p) { return p.Pins[static_cast<size_t>(pin)].Function; },
                    [pin](TModulePages& p, const std::string& v) {
                      // A code of 0 marks a name the tool does not know. The check comes before
                      // the assignment, so a refused name never reaches the pages.
                      if (DigitalFunctionCode(v) == 0) throw UsageError{"unknown pin function " + v};
                      p.Pins[static_cast<size_t>(pin)].Function = v;
                    },
                    "", ""}});
      choice(n + "_out_mode", {"Open collector", "3.3 V"},
             [pin](TModulePages& p) -> int& { return p.Pins[static_cast<size_t>(pin)].OutModeIndex; });
    }
    // The output identifier is the ninth box, name index 8. It lives in its own member and not in
    // Groups.
    f.push_back({"out_id",
                 {[](const TModulePages& p) { return p.DigitOutIdText; },
                  [](TModulePages& p, const std::string& v) { p.DigitOutIdText = v; }, "", kUniqueIdComboNames[8]}});
  } else if (page == "manufacturer") {
    // The pointer to member is copied into both accessors, so one helper covers the five plain
    // text fields.
    auto text = [&](const std::string& key, std::string TModulePages::*member) {
      f.push_back({key,
                   {[member](const TModulePages& p) { return p.*member; },
                    [member](TModulePages& p, const std::string& v) { p.*member = v; }, "", ""}});
    };
    text("vendor", &TModulePages::VendorId);
    text("product", &TModulePages::ProductCode);
    text("revision", &TModulePages::RevisionNumber);
    text("serial", &TModulePages::SerialNumber);
    // Listed so that it is printed; the commit action refuses this key.
    text("firmware", &TModulePages::FirmwareVersion);
  } else {
    throw UsageError{"--page must be general, analog, digital or manufacturer"};
  }
  return f;
}

// Accepts the same four names as fields(), and both must be extended together when a page is
// added.
int pageCode(const std::string& page) {
  static const std::map<std::string, int> codes{
      {"general", pcGeneral}, {"analog", pcAnalog}, {"digital", pcDigital}, {"manufacturer", pcManufacturer}};
  auto it = codes.find(page);
  if (it == codes.end()) throw UsageError{"--page must be general, analog, digital or manufacturer"};
  return it->second;
}

// The identifier boxes the one-module uniqueness rule looks at, as the
// pages hold them.
std::vector<TIdCombo> idBoxes(const TModulePages& p) {
  std::vector<TIdCombo> boxes;
  // Boxes 0 to 7 come from the groups in order and box 8 from the output identifier, matching the
  // order of kUniqueIdComboNames.
  for (size_t i = 0; i < 9; ++i)
    boxes.push_back({kUniqueIdComboNames[i], i < 8 ? p.Groups[i].IdText : p.DigitOutIdText, {}, -1});
  return boxes;
}

// A value typed into an identifier box and the box left, as in the window:
// true with the box's text normalised ("2f0" gives "0x2F0"), false when the
// box refused it (its reason in the status list).
bool enterIdentifier(TModuleTool& tool, TStatusMessageList& status, const std::string& comboName, std::string& text,
                     const std::string& before) {
  TIdComboRules rules(status);
  // The leave step returns nothing that is checked here, so a refusal is recognised by the status
  // list having grown since this count.
  const size_t said = status.Entries().size();
  TIdCombo box{comboName, before, {}, -1};
  // The box is entered with its old text and only then given the new one, the order in which a
  // user would do it.
  rules.eComboIDEnter(box);
  box.Text = text;
  if (!rules.eComboIDChange(box)) return false;
  // The pages still hold the old value of this box, since the caller stores the new one after this
  // check. Identifiers from earlier pairs of the same commit are already in there, so the new one
  // is compared with them too.
  const std::vector<TIdCombo> others = idBoxes(tool.Pages);
  // The pointers refer to elements of others, which must neither change nor go away while scope is
  // in use.
  std::vector<const TIdCombo*> scope;
  scope.reserve(others.size());
  for (const auto& b : others) scope.push_back(&b);
  rules.eComboIDExit(box, scope, tool.FMultiModule);
  if (status.Entries().size() != said) return false;
  // The caller's text is replaced only on acceptance; after a refusal it is still what was typed.
  text = box.Text;
  return true;
}

}  // namespace

void printPage(const TModuleTool& tool, const std::string& page, std::ostream& out) {
  // Shows what Pages holds at this moment, so a caller that wants the module's values has to load
  // first.
  for (const auto& [key, field] : fields(page)) out << key << "=" << field.get(tool.Pages) << "\n";
}

// The start index counts all rows, including the kinds skipped below. Callers take it from the
// size of the list before a step to print what that step added.
void printStatus(const TStatusMessageList& status, size_t from, std::ostream& out) {
  for (size_t i = from; i < status.Entries().size(); ++i) {
    const auto& e = status.Entries()[i];
    if (e.MsgType == smTrace || e.MsgType == smHint) continue;
    out << "status " << (e.TypeName.empty() ? std::string("-") : e.TypeName) << ": " << e.Comment << "\n";
  }
}

// Sets up the bus first, then the library, the objects built on it and the tool, and ends with a
// ping so that NodeItems can be searched by SelectNode.
SimSession::SimSession(int modules, int kbit) {
  auto& w = simbus::world();
  // The world is shared by the whole process, so a session starts by resetting it.
  w.reset();
  simbus::AdapterChannel leaf;
  leaf.library = "canlib32";
  leaf.bus = 0;
  leaf.numbers["hwType"] = 48;
  leaf.numbers["transceiver"] = 1;
  leaf.texts["description"] = "Leaf Light HS";
  w.addAdapterChannel(leaf);
  for (int i = 0; i < modules; ++i) {
    // Numbers and nodes count up together: three modules get 0x1A2B3 to 0x1A2B5 and nodes 1 to 3,
    // which makes the default --node 1 the first of them.
    auto& m = w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3u + uint32_t(i), uint8_t(i + 1));
    m.start();
    // Just a pointer is kept. The node is created in the world, and the session never deletes it.
    Modules.push_back(&m);
  }
  Library = std::make_unique<TTessbusLibrary>();
  // A throw from the constructor skips ~SimSession. The members already built are still destroyed
  // in reverse order of declaration, which leaves the library until after its users.
  if (!Library->Load(TTessbusLibrary::DefaultPath())) throw UsageError{Library->ErrorText()};
  Link = std::make_unique<TInterfaceManager>(*Library);
  NetQuay = std::make_unique<TNetQuay>(*Library);
  Tool = std::make_unique<TModuleTool>(*Link, *NetQuay, Status);
  // Waiting inside the tool moves simulated time forward instead of blocking, so its delays cost
  // no real time.
  Tool->Sleep = [](uint32_t ms) { simbus::world().advanceMs(ms); };
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/qdek-probe-XXXXXX";
  if (!mkdtemp(pattern)) throw UsageError{"no temporary folder"};
  Folder = pattern;
  // Describes one adapter with its first channel active at the requested rate. The tool reads its
  // interfaces from a file, so the settings must be flushed with UpdateFile before SetupInterfaces
  // gets the path.
  const std::string ini = Folder + "/devices.ini";
  TMemIniFile devices(ini);
  devices.WriteString("Kvaser Leaf Light HS", "ACTIVE", "ON");
  devices.WriteBool("Kvaser Leaf Light HS", "ACTIVE_1", true);
  devices.WriteString("Kvaser Leaf Light HS", "RATE_1", IntToStr(kbit));
  devices.UpdateFile();
  Tool->Pages.BitRateText = IntToStr(kbit) + " kbit/s";
  Tool->SetupInterfaces(ini);
  Tool->SelectChannel(1);
  // The request for a scan has to be set before the ping it applies to.
  Tool->ForceScanOnNextPing();
  Tool->PingModules();
}

SimSession::~SimSession() {
  // Taken down from user to used: the tool refers to the link and NetQuay, and these to the
  // library. Left to the implicit member destruction, they would go after this body, when the
  // world has already been reset.
  Tool.reset();
  NetQuay.reset();
  Link.reset();
  Library.reset();
  DeleteFile(Folder + "/devices.ini");
  RemoveDir(Folder);
  simbus::world().reset();
}

// Looks the node up by its number, not by its position, so the order of the list does not matter.
// Without a match the selection stays as it was and the call throws.
void SimSession::SelectNode(int node) {
  for (size_t i = 0; i < Tool->NodeItems.size(); ++i) {
    std::string text = Tool->NodeItems[i];
    // The number stands before the first tab; an item without a tab is taken whole. Text that is
    // no number becomes -1.
    if (StrToIntDef(text.substr(0, text.find('\t')), -1) == node) {
      Tool->SelectNodeIndex(static_cast<int>(i));
      return;
    }
  }
  throw UsageError{"no module with node " + IntToStr(node)};
}

namespace {

int run(const std::vector<std::string>& args, std::ostream& out) {
  Args a(args);
  // A missing --sim becomes -1 and then fails the range check below.
  const long long count = a.integer("--sim", -1);
  const long long kbit = a.integer("--kbit", 500);
  const long long node = a.integer("--node", 1);
  std::string page = "general";
  a.option("--page", page);
  // The options of the other actions are taken here, so that their values do
  // not count as positional arguments.
  ActionOptions options;
  for (const char* name : {"--dump-image", "--package-size", "--report-dir", "--channels", "--seconds", "--out"}) {
    std::string value;
    if (a.option(name, value)) options[name] = value;
  }
  std::vector<std::string> rest = a.positional();
  if (count < 1 || count > 16) throw UsageError{"--sim N (1 to 16 simulated modules) is required"};
  if (rest.empty()) throw UsageError{"needs an action: scan, load, commit, bitrate, flash, calibrate or live"};
  const std::string action = rest.front();
  rest.erase(rest.begin());
  a.finish();
  // Registered actions are looked up before the built-in ones and would win over one of the same
  // name. The session is built only when the arguments have passed, and the node is already
  // selected when the handler starts.
  if (auto handler = extraActions().find(action); handler != extraActions().end()) {
    SimSession session(static_cast<int>(count), static_cast<int>(kbit));
    session.SelectNode(static_cast<int>(node));
    return handler->second(session, options, rest, out);
  }
  // The options collected above belong to registered actions, so a built-in action refuses them
  // instead of ignoring them.
  if (!options.empty()) throw UsageError{"unknown option " + options.begin()->first + " for " + action};
  SimSession session(static_cast<int>(count), static_cast<int>(kbit));
  TModuleTool& tool = *session.Tool;
  // Handled before SelectNode, so --node has no effect on a scan.
  if (action == "scan") {
    if (!rest.empty()) throw UsageError{"scan takes no arguments"};
    for (size_t i = 0; i < tool.NodeItems.size(); ++i) {
      tool.SelectNodeIndex(static_cast<int>(i));
      // Serial, product and firmware are fields of the manufacturer page, so that page is loaded
      // for each module in turn.
      tool.SetPage(pcManufacturer);
      tool.Load();
      out << "node " << int(tool.SelectedNode()) << " serial 0x" << tool.Pages.SerialNumber << " product 0x"
          << tool.Pages.ProductCode << " firmware " << tool.Pages.FirmwareVersion << "\n";
    }
    return tool.NodeItems.empty() ? 1 : 0;
  }
  session.SelectNode(static_cast<int>(node));
  if (action == "load") {
    if (!rest.empty()) throw UsageError{"load takes no arguments"};
    tool.SetPage(pageCode(page));
    tool.Load();
    printPage(tool, page, out);
    printStatus(session.Status, 0, out);
    return 0;
  }
  if (action == "commit") {
    if (rest.empty()) throw UsageError{"commit needs KEY=VALUE pairs"};
    tool.SetPage(pageCode(page));
    // Loading first fills in the fields the user did not name, so that Commit sees the module's
    // own values for them.
    tool.Load();
    auto table = fields(page);
    for (const auto& pair : rest) {
      // Splits at the first equals sign, so a value may contain more of them: a=b=c gives key a
      // and value b=c.
      const auto eq = pair.find('=');
      if (eq == std::string::npos) throw UsageError{"not KEY=VALUE: " + pair};
      const std::string key = pair.substr(0, eq);
      bool known = false;
      for (auto& [k, field] : table)
        if (k == key) {
          std::string value = pair.substr(eq + 1);
          // What the box refuses is not written: the reason, and no Commit.
          const size_t said = session.Status.Entries().size();
          if (!field.idCombo.empty() &&
              !enterIdentifier(tool, session.Status, field.idCombo, value, field.get(tool.Pages))) {
            // Earlier pairs have changed only Pages by now. As Commit is not reached, nothing goes
            // to the module.
            printStatus(session.Status, said, out);
            return 1;
          }
          field.set(tool.Pages, value);
          if (!field.control.empty()) tool.ChangedControls.push_back(field.control);
          known = true;
        }
      if (!known || key == "firmware") throw UsageError{"unknown key " + key + " for page " + page};
    }
    if (page == "manufacturer") tool.FManufacturerMode = true;
    if (page == "general") tool.FByteOrderChanged = true;
    // Marks where the messages of Commit begin, leaving out those of the first load.
    const size_t from = session.Status.Entries().size();
    tool.Commit(false);
    // A Commit that left something unstored fails, after what it said.
    const bool stored = tool.FCommitNotStored.empty();
    // Clears what was typed, so that the printout shows what the module returns and not the text
    // just entered.
    tool.Pages = TModulePages{};
    tool.Load();
    printPage(tool, page, out);
    printStatus(session.Status, from, out);
    return stored ? 0 : 1;
  }
  if (action == "bitrate") {
    if (rest.size() != 1) throw UsageError{"bitrate needs KBIT"};
    const int32_t rate = StrToIntDef(rest[0], -1);
    if (rate != 1000 && rate != 500 && rate != 250 && rate != 125)
      throw UsageError{"KBIT must be 1000, 500, 250 or 125"};
    tool.Pages.BitRateText = IntToStr(rate) + " kbit/s";
    // Starts the switch; the loop after it then alternates a tick with a step of simulated time
    // until the tick reports that there is nothing left to wait for.
    tool.ChangeModuleBitRate();
    while (tool.BitRateWaitTick()) simbus::world().advanceMs(tool.SafetyIntervalMs);
    // The modules are pinged only if the adapter check succeeds, and a negative result counts as
    // not found.
    const bool found = tool.CheckInterface(true) && tool.PingModules() >= 0;
    printStatus(session.Status, 0, out);
    out << "modules at " << rate << " kbit/s: " << (found ? "found" : "not found") << "\n";
    return found ? 0 : 1;
  }
  throw UsageError{"unknown action " + action};
}

ProbeRegistration reg({"module",
                       "module --sim N [--kbit K] [--node X] scan | load --page P | commit --page P KEY=VALUE... | "
                       "bitrate KBIT | flash FILE.hex [--dump-image OUT.hex] [--package-size N] | "
                       "calibrate [--channels LIST] [--report-dir DIR] | live [--seconds S] [--out FILE.pin] | "
                       "dbc-export OUT.dbc | dbc-import IN.dbc",
                       "drives N simulated modules through the device link: scan prints node, serial, product and "
                       "firmware per module; load/commit print the page as key=value (pages general, analog, "
                       "digital, manufacturer); bitrate switches modules and adapter; flash, calibrate and live run "
                       "reprogramming, a calibration with its report, and live measurement (recorded as a PIN file "
                       "with --out); dbc-export writes the module set's configuration as one DBC file, dbc-import "
                       "applies one to the modules and prints the analog and digital pages",
                       run});

}  // namespace

// The map is a local static, created on first use. Registering objects in other source files run
// during static initialisation, in an order C++ does not fix between files, and a plain global
// might not exist yet.
std::map<std::string, ActionHandler>& extraActions() {
  static std::map<std::string, ActionHandler> actions;
  return actions;
}

}  // namespace probe::module
#endif
