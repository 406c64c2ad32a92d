// The services of the operating system and the desktop framework that command
// bodies use, injected so that tests can substitute them. Each facility joins
// this struct as it is built; bodies never reach the system any other way.
#pragma once

#include <atomic>

namespace velmar {

class ThreadPool;
class FileDialogs;
class Browser;
struct CrmServiceSettings;
struct GoogleSignInSettings;
struct UpdateFacility;

struct Platform {
  // Work that waits on the user or the browser (file dialogs, the sign-in
  // listener) runs here and is awaited by the command that started it.
  ThreadPool& blocking;
  // Native open and save dialogs; call them through run_blocking.
  FileDialogs& dialogs;
  // The signed-update facility's settings and its process hooks (starting
  // the installer, ending and restarting the program).
  UpdateFacility& updates;
  // The system browser (Google sign-in opens its consent page there); none
  // means the desktop's own.
  Browser* browser = nullptr;
  // Where the CRM service is reached and what it is trusted by; none means
  // the build's own settings.
  const CrmServiceSettings* crm_service = nullptr;
  // Google sign-in's client id, authorization endpoint and time limits; none
  // means the build's own.
  const GoogleSignInSettings* google_sign_in = nullptr;
  // Set once the window has closed, before the workers are joined: waits that
  // could outlast the window (the Google sign-in listener, an update
  // download) end early. None means nothing closes under them.
  const std::atomic<bool>* closing = nullptr;
};

}  // namespace velmar
