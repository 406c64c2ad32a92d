// GTK's own parts of the window (the drop-down lists of select controls, file
// choosers, print and message dialogs) in the page's light or dark theme.
#pragma once

namespace velmar {

// Sets GTK's dark-theme preference for the whole program, so that every GTK
// pop-up shown from now on, and those already on screen, follow the page.
void follow_page_theme(bool dark);

}  // namespace velmar
