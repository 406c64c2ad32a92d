// The services of the operating system and the desktop framework that command
// bodies use, injected so that tests can substitute them. Each facility joins
// this struct as it is built; bodies never reach the system any other way.
#pragma once

namespace velmar {

class ThreadPool;
class FileDialogs;

struct Platform {
  // Work that waits on the user or the browser (file dialogs, the sign-in
  // listener) runs here and is awaited by the command that started it.
  ThreadPool& blocking;
  // Native open and save dialogs; call them through run_blocking.
  FileDialogs& dialogs;
};

}  // namespace velmar
