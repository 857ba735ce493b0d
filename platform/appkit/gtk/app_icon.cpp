#include <gtk/gtk.h>

#include "kestrival/platform/appkit/gtk.hpp"

namespace kestrival::platform {

bool GtkAppIcon::set_application_icon(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return false;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image) {
    gtk_window_set_default_icon(image);
    // Windows that exist already keep the icon they were given; give them the new one.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      gtk_window_set_icon(GTK_WINDOW(w->data), image);
    g_list_free(windows);
  }
  g_object_unref(loader);
  return image != nullptr;
}

}  // namespace kestrival::platform
