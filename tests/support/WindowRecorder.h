// The window side of the post-processing routines for tests: keeps every
// message box instead of showing it and counts the turns of the event loop.
#pragma once

#include <string>
#include <vector>

#include "UWindowServices.h"

struct TRecordedBox {
  const void* Owner;
  std::string Caption, Text;
  TMessageIcon Icon;
};

class TWindowRecorder : public IWindowServices {
public:
  int MessageBox(const void* Owner, const std::string& Caption, const std::string& Text, TMessageIcon Icon) override {
    Boxes.push_back({Owner, Caption, Text, Icon});
    return IDOK;
  }
  void ProcessMessages() override { ++Pumps; }
  std::vector<TRecordedBox> Boxes;
  int Pumps = 0;
};
