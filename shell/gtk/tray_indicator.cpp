#include "tray_indicator.hpp"

// GtkStatusIcon is deprecated and is what an XEmbed tray shows.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace kestrival::shell::gtk {
namespace {

struct KestrivalIndicator {
  AppIndicator parent;
};
struct KestrivalIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(KestrivalIndicator, kestrival_indicator, APP_INDICATOR_TYPE)

void show_menu(AppIndicator* indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_icon_activate(GtkStatusIcon*, gpointer indicator) {
  show_menu(APP_INDICATOR(indicator));
}

void on_icon_popup_menu(GtkStatusIcon*, guint, guint, gpointer indicator) {
  show_menu(APP_INDICATOR(indicator));
}

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon),
                              app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

// The library's own status icon renames itself once made (gtk_status_icon_set_name), and GTK
// renames a shown tray icon by unrealizing it and showing it again while its first resize is
// still unanswered: the new window takes the old one's pending resize, and its map then thaws
// updates that were never frozen (a Gdk-CRITICAL at every start beside an XEmbed tray). This
// one keeps the program's name, so it is made and shown once.
GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_icon_name(app_indicator_get_icon(indicator));
  const gchar* title = app_indicator_get_title(indicator);
  gtk_status_icon_set_title(icon, title ? title : "");
  gtk_status_icon_set_tooltip_text(icon, title ? title : "");
  on_new_status(indicator, nullptr, icon);
  g_signal_connect(indicator, "new-status", G_CALLBACK(on_new_status), icon);
  g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_popup_menu), indicator);
  return icon;
}

// A tray service appeared: the item takes the icon's place.
void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

void kestrival_indicator_class_init(KestrivalIndicatorClass* klass) {
  klass->parent_class.fallback = make_status_icon;
  klass->parent_class.unfallback = drop_status_icon;
}

void kestrival_indicator_init(KestrivalIndicator*) {}

}  // namespace

AppIndicator* new_tray_indicator(const std::string& id, const std::filesystem::path& icon_dir) {
  return APP_INDICATOR(g_object_new(kestrival_indicator_get_type(), "id", id.c_str(), "category",
                                    "ApplicationStatus", "icon-name", id.c_str(), "icon-theme-path",
                                    icon_dir.c_str(), nullptr));
}

}  // namespace kestrival::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
