// The page's message boxes (alert, confirm, prompt) as GTK message dialogs of
// the window, in place of WebKit's own, which are titled with the page address.
#pragma once

#include <webkit2/webkit2.h>

namespace velmar {

// From now on, every message box that the page in `view` opens is a message
// dialog titled `title` (copied), modal and transient for the view's
// top-level window, with the page's text and the usual buttons: OK for an
// alert; Cancel and OK for a confirmation (and the question before leaving
// the page); a prompt also holds a text field. The dialog is shown without
// blocking the event loop; the page waits until it is answered. OK answers
// "confirmed" (and the field's text); Cancel, Escape, closing the dialog or
// destroying the window answer "not confirmed" (and no text).
void use_gtk_script_dialogs(WebKitWebView* view, const char* title);

}  // namespace velmar
