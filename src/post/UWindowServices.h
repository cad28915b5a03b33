// What the post-processing routines need from the main window: a message box
// and a turn of its event loop. The window implements this; tests record.
#pragma once

#include <string>

enum class TMessageIcon { None, Information, Warning, Error, Question };

// Button that closed a message box.
constexpr int IDOK = 1;

class IWindowServices {
public:
  virtual ~IWindowServices() = default;

  // A modal box with an OK button. Owner is the owning window, or nullptr for
  // a box without owner. Returns the button pressed (IDOK).
  virtual int MessageBox(const void* Owner, const std::string& Caption, const std::string& Text,
                         TMessageIcon Icon) = 0;

  // Lets the window handle its pending events (input, timers, repaints).
  virtual void ProcessMessages() = 0;
};
