// Handing work to the main thread, which owns every GTK and WebKit object.
#pragma once

#include <glib.h>

namespace velmar {

// Queues `fn(data)` on the default main context; it runs on the thread that
// runs the event loop, never on the calling thread. (g_main_context_invoke
// runs it on the calling thread whenever nobody holds the context at that
// moment, as between two iterations or after the loop has ended: a worker
// would then touch GTK.) What is queued after the loop has ended runs only if
// the main thread iterates the context again.
inline void queue_on_main_thread(GSourceFunc fn, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace velmar
