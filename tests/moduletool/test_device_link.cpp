#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "moduletool/InterfaceManager.h"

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
