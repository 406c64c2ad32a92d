// The window benchmarks' side of the window (web/bench/webkit-lists.mjs),
// in the window program's test build only. The benchmark's script runs in
// every page at its start, before the page's own scripts; the text the page
// posts to the message handler "velmarBench" is printed as "bench: TEXT",
// followed by the peak resident memory of the web view's processes, and the
// window closes. "checkpoint NAME" prints only the memory so far, "resize
// WIDTH HEIGHT" resizes the window, "screenshot FILE" saves the view as a PNG
// file. A benchmark that has not finished after 15 minutes ends the process
// with status 3.
#pragma once

#include <string>

#include "platform/gtk_window.h"

namespace velmar {

class WindowBench {
 public:
  explicit WindowBench(std::string script) : script_(std::move(script)) {}
  WindowBench(const WindowBench&) = delete;

  // The window extension's two steps (WindowExtension).
  void add_to_content(WebKitUserContentManager* content);
  void window_made(GtkWindow* window, WebKitWebView* view);

 private:
  void on_message(const char* text);

  std::string script_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace velmar
