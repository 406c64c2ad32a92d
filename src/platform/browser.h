// The user's default web browser. Google sign-in opens its consent page
// there; tests substitute a recorder.
#pragma once

#include <string>

#include "base/error.h"

namespace velmar {

class Browser {
 public:
  virtual ~Browser() = default;
  // Starts opening `url` and returns without waiting for the browser. A
  // failure to start carries the system's text.
  virtual Status open_url(const std::string& url) = 0;
};

// The desktop's browser through `xdg-open URL` (an argument vector, never a
// shell); the child is reaped in the background.
Browser& system_browser();

}  // namespace velmar
