// The shown HUD's baseline (desktop_recording_bench): a minimal GTK 3 + WebKitGTK 4.1 program
// with a window of the HUD's size and kind (172 × 52, undecorated, transparent, kept above) whose
// page draws the same capsule (the emblem, eight level bars, the timer) from a HUD state of the
// shell's size, delivered 25 times a second as the shell delivers its events: a script run in
// the view with the state's JSON. Nothing else runs in the page. It runs until it is ended.
//   desktop_capsule_baseline
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <string>

namespace {

constexpr const char* page = R"(<!doctype html><html><head><meta charset=utf-8><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
.capsule { display: flex; align-items: center; gap: 8px; box-sizing: border-box; width: 172px;
  height: 52px; padding: 0 11px 0 7px; border-radius: 999px; background: rgba(14, 14, 15, 0.92);
  border: 1px solid rgba(0, 255, 147, 0.35); color: #e8efe9; font: 600 12px sans-serif; }
.emblem { width: 26px; height: 26px; border-radius: 50%; background: rgba(0, 255, 147, 0.16); }
.meter { display: flex; flex: 1; align-items: center; gap: 3px; height: 22px; }
.bar { width: 3px; border-radius: 2px; background: #00ff93; }
.timer { min-width: 34px; text-align: right; font-variant-numeric: tabular-nums; }
</style></head><body><div class=capsule><span class=emblem></span><span class=meter></span>
<span class=timer></span></div><script>
const meter = document.querySelector('.meter');
const timer = document.querySelector('.timer');
const bars = Array.from({ length: 8 }, () => meter.appendChild(document.createElement('span')));
bars.forEach((bar) => (bar.className = 'bar'));
window.draw = (hud) => {
  hud.waveform.slice(-8).forEach((level, k) => (bars[k].style.height = `${4 + level * 18}px`));
  timer.textContent = `${hud.seconds.toFixed(1)}s`;
};
</script></body></html>)";

struct Feed {
  WebKitWebView* view;
  int sent = 0;
  double levels[48] = {};
};

// One HUD state as the engine sends it while recording: four new levels every 40 ms.
gboolean deliver(gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  feed->sent += 1;
  for (int k = 0; k < 48; ++k)
    feed->levels[k] = 0.5 + 0.45 * std::sin((feed->sent * 4 + k) * 0.7);
  std::string state = R"({"visible":true,"mode":"voice","phase":"recording","seconds":)" +
                      std::to_string(feed->sent * 0.04) + R"(,"level":0.5,"db":-20,"waveform":[)";
  for (int k = 0; k < 48; ++k)
    state += (k ? "," : "") + std::to_string(feed->levels[k]).substr(0, 5);
  state += R"(],"text":"","note":null})";
  const std::string script = "window.draw && window.draw(" + state + ")";
  webkit_web_view_evaluate_javascript(feed->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "capsule baseline");
  gtk_widget_set_size_request(window, 172, 52);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  GtkWidget* view = webkit_web_view_new();
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  Feed feed{WEBKIT_WEB_VIEW(view)};
  g_timeout_add(40, deliver, &feed);
  gtk_main();
  return 0;
}
