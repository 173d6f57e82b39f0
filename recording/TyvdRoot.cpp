#include "TyvdRoot.h"

#include "YvdReport.h"

std::string TyvdRoot::SideName(const std::string& suffix) const {
  std::string name = channel_.FileName();
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + suffix;
}

bool TyvdRoot::ReadHeaderBlocks(bool rotateRings) {
  yvs = std::make_unique<TyvdYVS>(&channel_, this);
  channel_.Seek(true, 0);
  if (!yvs->Read()) {
    yvd::ReportError("Vehicle structure block cannot be read.");
    return false;
  }
  daq = std::make_unique<TyvdDAQ>(&channel_, this);
  channel_.Seek(true, yvs->BlockLength());
  if (!daq->Read(yvs->BlockLength(), SideName(" debug[daq].txt"))) {
    yvd::ReportError("DAQ block cannot be read.");
    return false;
  }
  header = std::make_unique<TyvdConfigurationStructure>(&channel_);
  const uint32_t afterDaq = yvs->BlockLength() + daq->blockLength;
  broadcasts = std::make_unique<TyvdBroadcastStructure>(&channel_, afterDaq);
  while (broadcasts->ReadNextTable()) {
  }
  events = std::make_unique<TyvdEventsStructure>(&channel_, afterDaq + broadcasts->TotalLength());
  while (events->ReadNextTable()) {
  }
  preTrigger = std::make_unique<TyvdPreTriggerStructure>(&channel_,
                                                         afterDaq + broadcasts->TotalLength() + events->TotalLength());
  bool ringsRead = preTrigger->Read();
  if (ringsRead) header->baseLength = 496;
  if (!header->Read(preTrigger->Start() + preTrigger->LengthRead()))
    yvd::ReportError("Datalog header block cannot be read.");
  if (rotateRings && ringsRead && !preTrigger->rotated) {
    if (!preTrigger->RotateRings(channel_.FileName(), SideName(""))) return false;
  }
  return true;
}

uint32_t TyvdRoot::GetDataOffset() const {
  if (!yvs || !daq || !broadcasts || !events || !preTrigger || !header) return 0;
  return yvs->BlockLength() + daq->blockLength + broadcasts->TotalLength() + events->TotalLength() +
         preTrigger->LengthRead() + header->length;
}

bool TyvdRoot::CheckDataVersion() {
  uint8_t v = 0;
  return channel_.ReadAt(&v, 1, int64_t(GetDataOffset()) + 1) == 1 && v == 4;
}
