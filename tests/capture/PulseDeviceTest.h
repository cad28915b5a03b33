// A fixture for the capture engine against a private sound server: the
// process's one connection goes to this test's server, and the device list
// is built once the test has set up its endpoints.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "PulseServer.h"
#include "UDeviceManager.h"

class TPulseDeviceTest : public ::testing::Test {
protected:
  // First in SetUp: a fresh connection, to this test's server.
  void UseServer() {
    SetAudioSystem(nullptr);
    Server.UseForThisProcess();
    ResetDeviceIds();
  }
  // Last in SetUp, once the endpoints are there.
  void OpenDevices() {
    ASSERT_TRUE(Server.Sync());
    Manager = std::make_unique<TDeviceManager>();
    ASSERT_TRUE(Manager->UpdateList());
  }
  void TearDown() override {
    Manager.reset();
    SetAudioSystem(nullptr);
    ResetDeviceIds();
  }

  TPulseServer Server;
  std::unique_ptr<TDeviceManager> Manager;
};
