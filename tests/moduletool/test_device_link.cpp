#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestSupport.h"
#include "canlib/platform/HostServices.h"
#include "moduletool/InterfaceManager.h"
#include "platform/MessageDialogs.h"

using namespace qdek::moduletool;

namespace {

// A library whose device information carries a chosen length prefix and a
// text that fills the whole data area.
int gInfoLength = 0;
uint32_t fakeInit(TInitDeviceRec* rec) {
  rec->ChannelA = 3;
  return 1;
}
uint32_t fakeInfo(TChannelMessageRec* rec) {
  rec->BusActive = 1;
  rec->Data[0] = static_cast<uint8_t>(gInfoLength >> 8);
  rec->Data[1] = static_cast<uint8_t>(gInfoLength);
  std::memset(rec->Data + 2, 'x', sizeof rec->Data - 2);
  return 1;
}

// Adapters 1 and 2 answer, 2 on its first channel only and without
// traffic; the answer waits while gHold is set.
std::atomic<bool> gHold{false};
std::thread::id gAskedOn;
uint32_t heldInfo(TChannelMessageRec* rec) {
  gAskedOn = std::this_thread::get_id();
  while (gHold.load()) std::this_thread::yield();
  if (rec->DeviceType == 2 && rec->Channel == 5) return 0;
  rec->BusActive = rec->DeviceType == 1 ? 1 : 0;
  const char text[] = "\0\4info";
  std::memcpy(rec->Data, text, sizeof text);
  return 1;
}
uint32_t closed(uint32_t) { return 1; }
uint32_t twoChannels(TInitDeviceRec* rec) {
  rec->ChannelA = 4;
  rec->ChannelB = 5;
  return 1;
}

}  // namespace

TEST(DeviceLink, DevicesIniDefaultsAndRoundTrip) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("devices.ini"), "[J2534]\r\nCAN_ID=0\r\n[Kvaser Leaf Light HS]\r\nACTIVE=on\r\n");
  TTessbusLibrary lib;
  TInterfaceManager link(lib);
  link.SetSettingsFile(dir.file("devices.ini"));
  PTCANDeviceSettings settings;
  link.LoadDeviceSettings(settings);
  ASSERT_EQ(settings.size(), 13u);
  EXPECT_EQ(settings[0].ActiveText, "OFF");
  EXPECT_EQ(settings[1].ActiveText, "on");
  EXPECT_EQ(settings[1].Channel2Rate, "");
  EXPECT_EQ(settings[2].Channel2Rate, "500");
  EXPECT_EQ(link.PassThruCanIdWidth, 11);
  EXPECT_EQ(link.VectorCanIdWidth, 11);
  EXPECT_EQ(settings[11].Channel2Name, "Channel MS");
  EXPECT_EQ(TInterfaceManager::GetDevicePictureName(3), "komodo.jpg");
  EXPECT_EQ(TInterfaceManager::GetDevicePictureName(13), "");

  settings[2].Channel2Active = true;
  settings[2].Channel2Rate = "250";
  link.SaveDeviceSettings(settings);
  PTCANDeviceSettings back;
  link.LoadDeviceSettings(back);
  EXPECT_TRUE(back[2].Channel2Active);
  EXPECT_EQ(back[2].Channel2Rate, "250");
}

TEST(DeviceLink, DeviceInformationIsReadWithinItsRecord) {
  TTessbusLibrary lib;
  lib.QZ_Init_Device = fakeInit;
  lib.GetDeviceInfo = fakeInfo;
  TInterfaceManager link(lib);
  PTCANDeviceSettings settings(2);
  settings[1].DeviceType = 1;
  settings[1].ActiveText = "ON";
  TDeviceRecArr channels;
  for (int length : {20, TInterfaceManager::MaxInfoLength, TInterfaceManager::MaxInfoLength + 1, 8194, 0xFFFF}) {
    gInfoLength = length;
    settings[1].Channel1Active = true;
    settings[1].DeviceInfo.clear();
    link.PollDeviceInfo(settings, channels);
    // The channel answers either way; only a text that fits is taken.
    EXPECT_EQ(link.Online[1][0], 2) << length;
    EXPECT_EQ(settings[1].DeviceInfo.size(), length <= TInterfaceManager::MaxInfoLength ? size_t(length) : 0u)
        << length;
  }
}

// The J2534 devices come from the device store beside "devices.ini", listed
// as the registry lists them: the 02.02 vendors with a first device, then the
// 04.04 vendors; the device named in "devices.ini" takes its driver from it.
TEST(DeviceLink, PassThruDevicesComeFromTheDeviceStore) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("devices.ini"), "[J2534]\r\nDEVICE_NAME=Bench Box (v.04.04)\r\n");
  qdektest::writeAll(dir.file("passthru.ini"),
                     "[SOFTWARE\\PassThruSupport\\Acme]\r\nName=Acme Link\r\n"
                     "[SOFTWARE\\PassThruSupport\\Acme\\Devices\\Device1]\r\nFunctionLibrary=/opt/acme/libpt.so\r\n"
                     "[SOFTWARE\\PassThruSupport\\NoDevice]\r\nName=Lonely\r\n"
                     "[SOFTWARE\\PassThruSupport.04.04\\Bench]\r\nName=Bench Box\r\n"
                     "FunctionLibrary=C:\\drv\\bench32.dll\r\nConfigApplication=C:\\drv\\setup.exe\r\n");
  TTessbusLibrary lib;
  TInterfaceManager link(lib);
  link.SetSettingsFile(dir.file("devices.ini"));
  PTCANDeviceSettings settings;
  link.LoadDeviceSettings(settings);
  link.ScanPassThruDevices();
  ASSERT_EQ(link.PassThruDevices.size(), 2u);
  EXPECT_EQ(link.PassThruDevices[0].Caption, "Acme Link (v.02.02)");
  EXPECT_EQ(link.PassThruDevices[0].ApiVersion, 2);
  EXPECT_EQ(link.PassThruDevices[0].FunctionLibrary, "/opt/acme/libpt.so");
  EXPECT_EQ(link.PassThruDevices[1].Caption, "Bench Box (v.04.04)");
  EXPECT_EQ(link.PassThruDevices[1].Vendor, "Bench");
  EXPECT_EQ(link.PassThruDriver, "C:\\drv\\bench32.dll");
  EXPECT_EQ(link.PassThruApiVersion, 4);
  EXPECT_EQ(
      link.GetPassThruDeviceText(1),
      "Manufacturer  : Bench\rDevice Name   : Bench Box\rConfig. App.  : setup.exe\rDriver        : bench32.dll\r");

  // An entry gone from the store since the scan: the error box, no text.
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
  qdektest::writeAll(dir.file("passthru.ini"), "");
  EXPECT_EQ(link.GetPassThruDeviceText(0), "");
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "Error reading Passthru device Registry entries");
}

// The library's boxes show its caption, one OK button and, where the library
// asks for it, the warning sign; the others have no icon.
TEST(DeviceLink, LibraryBoxesShowTheLibrarysCaptionAndIcon) {
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
  struct Row {
    const char* caption;
    const char* text;
    uint32_t icon;
    TMsgDlgType type;
  } rows[] = {
      {"CAN DRIVER", "Dynamic CAN Library - not found", kTessbusBoxWarning, mtWarning},
      {"XL API", "Dynamic XL Driver Library - not found (vcndrvms.dll)", kTessbusBoxWarning, mtWarning},
      {"PassThru Device Error", "PassThru Device Dynamic Library not found", kTessbusBoxPlain, mtCustom},
      {"Security info", "Security dll not selected !", kTessbusBoxPlain, mtCustom},
  };
  for (const Row& row : rows) TTessbusLibrary::ShowLibraryBox(row.text, row.caption, row.icon);
  ASSERT_EQ(messages.Requests().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].caption);
    const TMessageDialogRequest& r = messages.Requests()[i];
    EXPECT_EQ(r.Caption, rows[i].caption);
    EXPECT_EQ(r.Text, rows[i].text);
    EXPECT_EQ(r.Type, rows[i].type);
    EXPECT_EQ(r.Buttons, (TMsgDlgButtons{mbOK}));
  }
}

// The traffic probe started and finished apart waits on a thread of its own,
// and leaves the adapters, their channels and states as the probe at one go.
TEST(DeviceLink, TheProbeInPartsAnswersAsTheProbeAtOneGo) {
  TTessbusLibrary lib;
  lib.QZ_Init_Device = twoChannels;
  lib.GetDeviceInfo = heldInfo;
  lib.CloseDevice = closed;
  TInterfaceManager link(lib);
  PTCANDeviceSettings start(4);
  for (int t = 0; t < 4; ++t) {
    start[static_cast<size_t>(t)].DeviceType = t;
    start[static_cast<size_t>(t)].ActiveText = t == 3 ? "OFF" : "ON";
    start[static_cast<size_t>(t)].Channel1Active = t != 0;
    start[static_cast<size_t>(t)].Channel2Active = t >= 2;
  }
  link.InitDevices(start, -1);
  TDeviceRecArr startChannels;
  for (int t = 1; t < 4; ++t)
    for (int c = 0; c < 2; ++c) {
      TDeviceRec r;
      r.DeviceType = t;
      r.Channel = c;
      startChannels.push_back(r);
    }

  PTCANDeviceSettings atOnce = start;
  TDeviceRecArr atOnceChannels = startChannels;
  link.PollDeviceInfo(atOnce, atOnceChannels);
  const auto online = link.Online;
  EXPECT_EQ(online[1], (std::array<uint8_t, 2>{2, 0}));
  EXPECT_EQ(online[2], (std::array<uint8_t, 2>{1, 0}));
  EXPECT_EQ(online[3], (std::array<uint8_t, 2>{0, 0}));

  link.Online = {};
  PTCANDeviceSettings parts = start;
  TDeviceRecArr partsChannels = startChannels;
  gHold = true;
  link.StartDeviceProbe(parts);
  EXPECT_FALSE(link.DeviceProbeDone());
  EXPECT_TRUE(lib.AsideRunning());
  gHold = false;
  while (!link.DeviceProbeDone()) std::this_thread::yield();
  EXPECT_NE(gAskedOn, std::this_thread::get_id());
  link.FinishDeviceProbe(parts, partsChannels);
  EXPECT_EQ(link.Online, online);
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i].Channel1Active, atOnce[i].Channel1Active);
    EXPECT_EQ(parts[i].Channel2Active, atOnce[i].Channel2Active);
    EXPECT_EQ(parts[i].DeviceInfo, atOnce[i].DeviceInfo);
  }
  for (size_t i = 0; i < partsChannels.size(); ++i) {
    EXPECT_EQ(partsChannels[i].Connected, atOnceChannels[i].Connected) << i;
    EXPECT_EQ(partsChannels[i].ChannelHandle, atOnceChannels[i].ChannelHandle) << i;
  }

  // An adapter opened again meanwhile is asked again at the finish, on the
  // caller's thread.
  gHold = true;
  link.StartDeviceProbe(parts);
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gHold = false;
  });
  link.CloseDevice(1);
  release.join();
  link.FinishDeviceProbe(parts, partsChannels);
  EXPECT_EQ(gAskedOn, std::this_thread::get_id());
}
