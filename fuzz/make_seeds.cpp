// Writes the small seed corpora of the fuzz targets from the project's own
// fixture writers: make_fuzz_seeds <fuzz/corpus folder>. The output is kept in
// the tree; run it again when a fixture writer learns a new form.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "MdfFixture.h"
#include "PinFixture.h"
#include "YvdFixture.h"
#include "YvdTestRecording.h"
#include "formats/TamrixCS.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "formats/TcsDataCustom.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds CORPUS_FOLDER\n";
    return 2;
  }
  const fs::path root = argv[1];

  // Configuration blocks: the simple one and one of every older record form.
  auto simple = fixture::yvd::Structure::Simple();
  Put(root / "fuzz_yvs", "simple", fixture::yvd::BuildYvs(simple));
  auto old = simple;
  old.structureVersion = 3;
  old.vehicleInfoVersion = 1;
  old.settingsVersion = 1;
  old.loggerHeaderVersion = 1;
  Put(root / "fuzz_yvs", "old-forms", fixture::yvd::BuildYvs(old));
  auto wide = simple;
  wide.blockId = 0x0B;
  Put(root / "fuzz_yvs", "four-byte-length", fixture::yvd::BuildYvs(wide));

  // Recordings: the reader tests' small recording with two tabs, sorted, and
  // the same unsorted (shuffled, header flags clear) so the indexing pass runs.
  {
    fixture::yvd::Recording r = yvdtest::Recording(12, true);
    Put(root / "fuzz_yvd_open", "sorted", fixture::yvd::BuildRecording(r));
    r.shuffle = true;
    r.header->flags = 0;
    Put(root / "fuzz_yvd_open", "unsorted", fixture::yvd::BuildRecording(r));
  }

  // MDF 3 files: a timed group with an integer channel under a linear
  // conversion and a float channel, in 3.00 and 3.30 layout; a data group of
  // two record-ID groups; and one whose records take no bytes.
  {
    mdffix::Channel speed{.name = "Speed", .dataType = 0, .startBit = 64, .bits = 16};
    speed.conversion = mdffix::Conversion{.type = 0, .units = "km/h", .params = {0, 0.5}};
    mdffix::Channel temp{.name = "Temp", .dataType = 2, .startBit = 80, .bits = 32};
    for (uint16_t version : {300, 330}) {
      mdffix::File file;
      file.version = version;
      file.groups.push_back(mdffix::TimedGroup(0.01, 8, {speed, temp}, 14, [](uint32_t r, std::vector<uint8_t>& rec) {
        mdffix::PutBits(rec, 64, 16, r * 3);
        mdffix::PutF32(rec, 10, float(r) * 1.5f);
      }));
      Put(root / "fuzz_mdf_reader", "timed-" + std::to_string(version), mdffix::Build(file));
    }
    mdffix::File ids;
    mdffix::DataGroup dg;
    dg.recordIds = 1;
    mdffix::Channel time{.name = "time", .type = 1, .dataType = 0, .startBit = 0, .bits = 16};
    mdffix::Channel a{.name = "A", .dataType = 0, .startBit = 16, .bits = 8};
    dg.groups.push_back({.recordId = 1, .recordSize = 3, .recordCount = 2, .channels = {time, a}});
    dg.groups.push_back({.recordId = 2, .recordSize = 3, .recordCount = 1, .channels = {time, a}});
    dg.records = {{0, {0, 0, 7}}, {1, {1, 0, 9}}, {0, {2, 0, 8}}};
    ids.groups.push_back(dg);
    Put(root / "fuzz_mdf_reader", "record-ids", mdffix::Build(ids));
    // A group of nothing but a time channel of 0 bits, whose records take no
    // bytes, declaring far more of them than its data hold bytes.
    mdffix::File empty;
    mdffix::DataGroup none;
    mdffix::Channel counted{.name = "time", .type = 1, .dataType = 0, .startBit = 0, .bits = 0, .rate = 0.5};
    none.groups.push_back({.recordSize = 0, .recordCount = 0xFFFFFFFF, .channels = {counted}});
    none.records = {{0, std::vector<uint8_t>(16, 0)}};
    empty.groups.push_back(none);
    Put(root / "fuzz_mdf_reader", "records-without-bytes", mdffix::Build(empty));
  }

  // PIN files: a plain channel and one of every conversion kind.
  fixtures::PinFileSpec pin;
  fixtures::PinChannelSpec plain;
  plain.name = "Speed";
  plain.units = "km/h";
  for (uint32_t i = 0; i < 4; ++i) plain.samples.push_back({i * 10, i * 1.5, fixtures::DoubleBytes(i * 1.5)});
  pin.channels.push_back(plain);
  Put(root / "fuzz_pin", "plain", Bytes(fixtures::BuildPinFile(pin)));
  for (uint8_t kind = 1; kind <= 5; ++kind) {
    fixtures::PinChannelSpec c = plain;
    c.conversionKind = kind;
    c.coefficients = {0.5, 2};
    c.table = {{0, 0}, {10, 100}};
    c.texts = {{1, "on"}, {0, "off"}};
    c.ranges = {{0, 5, "low"}, {5, 10, "high"}};
    fixtures::PinFileSpec spec;
    spec.channels.push_back(c);
    Put(root / "fuzz_pin", "conversion-" + std::to_string(kind), Bytes(fixtures::BuildPinFile(spec)));
  }

  // CCS: a container with a formula, a predefined method and a bitwise
  // signal, saved by the writer.
  {
    TCCSReader reader;
    TcsRoot& ccs = *reader.GetDefaultRoot();
    auto lin = std::make_unique<TcsConversionLinear>(&reader);
    lin->SetParameters(0.5, -1.25E-7);
    TcsConversion* linear = ccs.AdoptConversion(std::move(lin));
    auto text = std::make_unique<TcsConversionText>(&reader);
    text->AddRecord(1, "on");
    TcsConversion* texts = ccs.AdoptConversion(std::move(text));
    auto f = std::make_unique<TcsDataFormula>(&reader, &ccs);
    f->Name = "Power";
    f->Units = "kW";
    f->Rate = 100;
    f->Expression = "{Torque} * {run.pin|Speed} / 9549 > 1";
    f->Conversion = linear;
    std::unique_ptr<TcsData> signal = std::move(f);
    ccs.AddSignal(signal);
    auto c = std::make_unique<TcsDataCustom>(&reader, &ccs);
    c->Name = "Counter";
    c->SetWeightedCounter(TCCSReader::CreateItemRecord("Power"), 2.5, -3, 0.5);
    signal = std::move(c);
    ccs.AddSignal(signal);
    auto b = std::make_unique<TcsDataBitwise>(&reader, &ccs);
    b->Name = "Flags";
    b->SetSource(1, "run.pin|Status", 255);
    b->Conversion = texts;
    signal = std::move(b);
    ccs.AddSignal(signal);
    auto set = reader.CreateSignalSet();
    for (const auto& s : ccs.Signals) set->Add(s.get());
    TCCSWriter writer;
    writer.ApplicationName = "Q-Dek Cal";
    writer.SignalSet = set.get();
    fs::create_directories(root / "fuzz_ccs");
    if (!writer.SaveToFile((root / "fuzz_ccs" / "container").string())) return 1;
  }

  // Formulas: operators, functions, references and a few broken ones.
  const char* formulas[] = {"{a} + 2 * {b} - sin({c}) / 3",
                            "({x} > 1) and not ({y} <= 2) or {z} = 4",
                            "abs(-{Speed|run.pin}) ^ 2 mod 7",
                            "max({a}, {b}, 3.5E-3)",
                            "((1 + )",
                            "{unclosed"};
  int n = 0;
  for (const char* f : formulas) Put(root / "fuzz_formula", "f" + std::to_string(n++), f);

  // INI text with the forms the readers meet.
  Put(root / "fuzz_ini", "settings",
      "[nxGeneral]\r\nOutputDebugInfo=1\r\nRate=1.5E-3\r\n\r\n[Hex]\r\nA=$1F\r\nB=0x20\r\n; note\r\n[Empty]\r\n=x\r\n");
  return 0;
}
