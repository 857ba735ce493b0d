#include <fmt/format.h>

#include "impl.hpp"
#include "kestrival/shell/tray_glyph.hpp"
#include "on_main.hpp"
#include "tray_indicator.hpp"

namespace kestrival::shell::gtk {

namespace {

// The indicator shows icons by file name from a folder; the image is written there once. A
// template image is drawn as no Linux panel would draw it itself: with an outline that reads on
// a dark panel and on a light one.
HostResult<void> write_icon(const TraySpec& spec, const std::filesystem::path& file) {
  const auto expected = static_cast<std::size_t>(spec.icon_width) * spec.icon_height * 4;
  if (spec.icon_width <= 0 || spec.icon_rgba.size() != expected)
    return fail(std::string("the tray image has the wrong size"));
  std::vector<std::uint8_t> pixels =
      spec.icon_is_template
          ? outlined_template(spec.icon_rgba, spec.icon_width, spec.icon_height)
          : std::vector<std::uint8_t>(spec.icon_rgba.begin(), spec.icon_rgba.end());
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_width,
                               spec.icon_height, spec.icon_width * 4, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    auto text = fmt::format("cannot write the tray image: {}", error ? error->message : "");
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

// Where the desktop runs no tray service, the indicator draws a status icon of its own and first
// looks its icon folder up in the icon theme's search path; its search runs past the end of that
// list unless it finds the folder there (libayatana-appindicator 0.5.92), reading whatever memory
// follows. The folder goes on the path beforehand, as the indicator would put it there itself.
void add_icon_folder(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool listed = false;
  for (gint i = 0; i < count && !listed; ++i)
    listed = folder.native() == path[i];
  g_strfreev(path);
  if (!listed) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

struct Activation {
  std::function<void(std::string_view)>* handler;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (*activation->handler) (*activation->handler)(activation->id);
}

void free_activation(gpointer data, GClosure*) {
  delete static_cast<Activation*>(data);
}

}  // namespace

GtkWidget* GtkTray::build_menu(const std::vector<TrayEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case TrayEntry::Kind::Submenu:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children));
        break;
      case TrayEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case TrayEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    if (!entry.id.empty()) {
      // Connected after the first mark is set: setting a mark activates the item.
      const gulong handler = g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                                                   new Activation{&on_menu_event_, entry.id},
                                                   free_activation, GConnectFlags{});
      items_[entry.id] = {GTK_MENU_ITEM(item), handler};
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

HostResult<void> GtkTray::build(const TraySpec& spec) {
  if (indicator_) return fail(std::string("the tray is installed already"));
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  const auto icon_file = icon_dir_ / (spec.id + ".png");
  if (auto written = write_icon(spec, icon_file); !written) return written;
  on_menu_event_ = spec.on_menu_event;
  GtkWidget* menu = build_menu(spec.menu);
  add_icon_folder(icon_dir_);
  AppIndicator* indicator = new_tray_indicator(spec.id, icon_dir_);
  if (!indicator) return fail(std::string("cannot create the tray icon"));
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  app_indicator_set_icon_full(indicator, spec.id.c_str(), spec.tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
  return {};
}

HostResult<void> GtkTray::install(TraySpec spec) {
  return on_main<void>(main_, [this, spec = std::move(spec)]() { return build(spec); });
}

HostResult<void> GtkTray::set_text(std::string_view id, std::string_view text) {
  return on_main<void>(
      main_, [this, id = std::string(id), text = std::string(text)]() -> HostResult<void> {
        auto found = items_.find(id);
        if (found == items_.end()) return fail(fmt::format("no tray entry {}", id));
        gtk_menu_item_set_label(found->second.item, text.c_str());
        return {};
      });
}

HostResult<void> GtkTray::set_checked(std::string_view id, bool checked) {
  return on_main<void>(main_, [this, id = std::string(id), checked]() -> HostResult<void> {
    auto found = items_.find(id);
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second.item))
      return fail(fmt::format("no tray check item {}", id));
    // A mark set here is no choice of the user's: keep it from reaching the handler.
    g_signal_handler_block(found->second.item, found->second.handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(found->second.item), checked);
    g_signal_handler_unblock(found->second.item, found->second.handler);
    return {};
  });
}

HostResult<bool> GtkTray::is_checked(std::string_view id) {
  return on_main<bool>(main_, [this, id = std::string(id)]() -> HostResult<bool> {
    auto found = items_.find(id);
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second.item))
      return fail(fmt::format("no tray check item {}", id));
    return static_cast<bool>(
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(found->second.item)));
  });
}

HostResult<std::optional<std::string>> GtkDialogs::pick_file(
    std::string_view title, const std::vector<FileFilter>& filters) {
  return on_main<std::optional<std::string>>(
      main_, [title = std::string(title), filters]() -> HostResult<std::optional<std::string>> {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        for (const auto& filter : filters) {
          GtkFileFilter* f = gtk_file_filter_new();
          gtk_file_filter_set_name(f, filter.name.c_str());
          for (const auto& ext : filter.extensions)
            gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
          gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
        }
        std::optional<std::string> chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
          gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          if (path) chosen = path;
          g_free(path);
        }
        g_object_unref(dialog);
        return chosen;
      });
}

}  // namespace kestrival::shell::gtk
