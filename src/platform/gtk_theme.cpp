/*
 * Sets GTK's default settings to prefer the dark theme when the page is dark.
 */
#include "platform/gtk_theme.h"

#include <gtk/gtk.h>

namespace velmar {

void follow_page_theme(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace velmar
