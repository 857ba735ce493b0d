#include <fmt/format.h>
#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "held_show.hpp"
#include "impl.hpp"
#include "kestrival/base/crypto.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/thread_start.hpp"
#include "kestrival/shell/lifecycle.hpp"
#include "kestrival/shell/process_signals.hpp"
#include "kestrival/shell/shell_config.hpp"
#include "kestrival/shell/web_view_painting.hpp"
#include "log_targets.hpp"
#include "web_helpers.hpp"

namespace kestrival::shell {

struct GtkHost::Impl final : Emitter {
  Impl(const AssetSource& assets, CommandDispatcher& dispatcher, GtkHostOptions options)
      : assets(assets),
        bridge(main, dispatcher, dialogs),
        options(std::move(options)),
        tray(main, this->options.data_dir / "tray") {
    bridge.on_painted([this](const std::string& label, const json::Value& drawn) {
      windows.painted(label, gtk::look_of(drawn));
    });
  }
  ~Impl() override;

  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  void emit_all(std::string_view event, const json::Value& payload) override;

  void create_context();
  void create_window(const WindowSpec& spec);
  void serve(WebKitURISchemeRequest* request);
  void on_message(gtk::Window& window, JSCValue* value, WebKitScriptMessageReply* reply);

  const AssetSource& assets;
  sync::MainThread main;
  gtk::GtkDialogs dialogs{main};
  Bridge bridge;
  GtkHostOptions options;
  gtk::GtkWindows windows{main};
  gtk::GtkTray tray;
  XdgOpener xdg;
  platform::GtkAppIcon icon;
  WebKitWebContext* context = nullptr;
  // The page's event function: a name of this launch, so no page script can guess it early.
  std::string event_function = "__kestrival_events_" + crypto::format_simple(crypto::uuid_v4());
  const std::string delivery_body = event_delivery_body(event_function);
  int exit_code = 0;
  FirstRequest exit_request;
};

namespace {

constexpr std::string_view page_origin_prefix = "kestrival://app/";
// Within the client's exit bound (lifecycle.hpp), which ends the process regardless.
constexpr std::chrono::milliseconds web_helpers_end_limit{3000};
// Each web process's memory limit in MB (see create_context).
constexpr guint web_process_memory_limit_mb = 512;

bool own_content(const char* uri) {
  return uri && std::string_view(uri).starts_with(page_origin_prefix);
}

gboolean drain_main_thread(gpointer data) {
  static_cast<sync::MainThread*>(data)->run_pending();
  return G_SOURCE_REMOVE;
}

gboolean drain_urgent(gpointer data) {
  static_cast<sync::MainThread*>(data)->run_urgent();
  return G_SOURCE_REMOVE;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkHost::Impl*>(data)->serve(request);
}

// Only the application's own pages are shown; links elsewhere do nothing.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_content(uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct MessageTarget {
  GtkHost::Impl* impl;
  gtk::Window* window;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  target->impl->on_message(*target->window, value, reply);
  return TRUE;
}

// Hands the page one event delivery (event_delivery) through the same delivery function body
// every time: the web process keeps each script source it is given to run for as long as the page
// lives, so a script of its own for each event would grow it by every event.
void deliver(WebKitWebView* view, const std::string& body, const std::string& delivery) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "delivery", "s", delivery.c_str());
  GVariant* packed = g_variant_ref_sink(g_variant_dict_end(&arguments));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, packed, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(packed);
}

// GTK's "show", before the window is mapped: the page takes the state that waited while it was
// still hidden, so that its first frame draws the current state.
void deliver_waiting(GtkWidget*, gpointer data) {
  auto& w = *static_cast<gtk::Window*>(data);
  if (w.waiting_delivery.empty()) return;
  w.run_in_page(std::exchange(w.waiting_delivery, {}));
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* window = static_cast<gtk::Window*>(data);
  // The shell never destroys its windows: the handler decides, else the window hides.
  if (window->on_event)
    window->on_event(WindowEvent::CloseRequested);
  else
    gtk_widget_hide(widget);
  return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A refused navigation also ends here; only failures of the application's own pages matter.
  if (own_content(uri) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    log::warn(log_targets::host, "page {} failed to load: {}", uri, error->message);
  return FALSE;
}

const char* termination_cause(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the client";
  }
  return "ended";
}

// A page's web process can end whatever its cause: the page is loaded again in a new one and
// takes the engine's state as at start, unless it ends too often to be worth it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& w = *static_cast<gtk::Window*>(data);
  const char* cause = termination_cause(reason);
  if (!gtk::reload_allowed(w, std::chrono::steady_clock::now())) {
    log::error(log_targets::host,
               "the web process of window {} {}; its page ended {} times within {} s and is not "
               "loaded again",
               w.label, cause, w.reload_bound.most + 1, w.reload_bound.within.count());
    return;
  }
  log::warn(log_targets::host, "the web process of window {} {}; its page is loaded again", w.label,
            cause);
  webkit_web_view_load_uri(view, w.page_uri.c_str());
}

// WebKit holds back the timers of a hidden page: a page hidden most of its time (the HUD), loaded
// out of sight on a busy machine, then reported nothing for a minute and more. Its timers run
// as a shown page's do.
void keep_timers_while_hidden(WebKitWebView* view) {
  set_web_feature(view, "HiddenPageDOMTimerThrottling", false);
}

std::string page_theme_mode(std::optional<Appearance> theme) {
  if (!theme) return "system";
  return *theme == Appearance::Dark ? "dark" : "light";
}

// The window and its web view in the page's canvas colour (its style sheet's --bg-canvas), so
// that nothing of another colour shows before the page's first frame.
void paint_canvas(gtk::Window& w, Appearance look) {
  const GdkRGBA canvas = look == Appearance::Dark
                             ? GdkRGBA{14 / 255.0, 14 / 255.0, 15 / 255.0, 1}
                             : GdkRGBA{244 / 255.0, 244 / 255.0, 242 / 255.0, 1};
  webkit_web_view_set_background_color(w.view, &canvas);
  w.background = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)),
                                 GTK_STYLE_PROVIDER(w.background),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gchar* colour = gdk_rgba_to_string(&canvas);
  const auto css = fmt::format("window {{ background-color: {}; }}", colour);
  g_free(colour);
  gtk_css_provider_load_from_data(w.background, css.c_str(), -1, nullptr);
}

void on_theme_setting(GObject*, GParamSpec*, gpointer data) {
  auto* window = static_cast<gtk::Window*>(data);
  if (window->on_event) window->on_event(WindowEvent::ThemeChanged);
}

}  // namespace

GtkHost::Impl::~Impl() {
  windows.end_waits();
  for (auto& [label, window] : windows.all) {
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), &window);
    g_signal_handlers_disconnect_by_data(window.view, &window);
    if (window.background) g_object_unref(window.background);
    gtk_widget_destroy(GTK_WIDGET(window.window));
  }
  if (context) g_object_unref(context);
  // After the quit no post wakes the loop any more; a wake-up already queued would run on a
  // MainThread that is gone.
  main.quit();
  while (g_source_remove_by_user_data(&main)) {
  }
  // The web view's helpers write the pages' storage as they end: the host, and with it the
  // client's hold on the data folder, ends after them, so the next start finds what was kept.
  if (!gtk::wait_for_web_helpers(web_helpers_end_limit))
    log::warn(log_targets::host, "the web view's helper processes still run as the host ends");
}

void GtkHost::Impl::create_context() {
  const auto data = options.data_dir / "webview";
  const auto cache = options.data_dir / "webview-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // WebKit lets a web process's collectable memory (script garbage, decoded and rendered caches)
  // build up towards a limit it takes from the machine's memory, gigabytes on a desktop: a page
  // shown through hours of dictations grew by megabytes each, to 1.5 GB in half an hour. Under
  // this limit its memory-pressure relief (a collection, caches let go) runs once a page's own
  // memory passes half of it, every few dozen dictations, and each page stays within some 200 MB
  // of where it started.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, web_process_memory_limit_mb);
  context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkHost::Impl::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = assets.lookup(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(content_security_policy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The headers replace the response's own, so the type goes in with them.
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkHost::Impl::on_message(gtk::Window& window, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
  if (!own_content(webkit_web_view_get_uri(window.view)) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  bridge.receive(message, window.label, [js, reply](json::Value envelope) {
    const auto text = json::to_string(envelope);
    JSCValue* answer = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

void GtkHost::Impl::create_window(const WindowSpec& spec) {
  auto& w = windows.all[std::string(spec.label)];
  w.label = std::string(spec.label);
  w.held_show.waits = !spec.visible_at_start;
  w.held_show.limit = options.drawn_state_limit;
  w.shown_state_event = std::string(spec.shown_state_event);
  w.run_in_page = [&w, this](const std::string& delivery) {
    if (own_content(webkit_web_view_get_uri(w.view))) deliver(w.view, delivery_body, delivery);
  };
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const auto script = bridge_script({.transport = BridgeTransport::WebKit,
                                     .window_label = std::string(spec.label),
                                     .event_function = event_function,
                                     .theme_mode = page_theme_mode(options.theme)});
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect_data(
      content, "script-message-with-reply-received::kestrival", G_CALLBACK(on_script_message),
      new MessageTarget{this, &w},
      [](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); }, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kestrival",
                                                                         nullptr);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
  g_object_unref(content);
  // A window no window manager manages (below) comes back blank from each hide on a composited X
  // desktop, and composited by damaged areas it would draw only what changed since (the HUD's
  // bars and timer, not its capsule): it composites whole frames, cheap at the HUD's size.
  if (spec.focusable) composite_damaged_areas_only(w.view);
  name_installed_fonts_first(w.view);
  if (w.held_show.waits) keep_timers_while_hidden(w.view);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);

  // A window that takes no focus (the HUD) is one no window manager or compositor manages:
  // sway, for one, would float a managed one to the screen's centre and give it the focus.
  w.window = GTK_WINDOW(gtk_window_new(spec.focusable ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP));
  gtk_window_set_title(w.window, std::string(spec.title).c_str());
  gtk_window_set_default_size(w.window, spec.size.width, spec.size.height);
  if (spec.min_size)
    gtk_widget_set_size_request(GTK_WIDGET(w.window), spec.min_size->width, spec.min_size->height);
  if (spec.centred) gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w.window, spec.resizable);
  if (!spec.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(w.window), spec.size.width, spec.size.height);
  gtk_window_set_decorated(w.window, spec.decorations);
  gtk_window_set_keep_above(w.window, spec.always_on_top);
  gtk_window_set_accept_focus(w.window, spec.focusable);
  gtk_window_set_focus_on_map(w.window, spec.focus_on_create);
  gtk_window_set_skip_taskbar_hint(w.window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(w.window, spec.skip_taskbar);
  if (!spec.focusable) gtk_window_set_type_hint(w.window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(GTK_WIDGET(w.window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(w.window), TRUE);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  w.latest_while_hidden = std::string(spec.latest_while_hidden);
  g_signal_connect(w.window, "show", G_CALLBACK(deliver_waiting), &w);
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), &w);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(on_theme_setting), &w);

  if (!spec.transparent)
    paint_canvas(w, options.theme.value_or(gtk::GtkWindows::system_appearance()));
  w.page_uri = fmt::format("{}/{}", app_origin, spec.page);
  w.reload_bound = options.page_reloads;
  webkit_web_view_load_uri(w.view, w.page_uri.c_str());
  gtk_widget_show(GTK_WIDGET(w.view));
  if (spec.visible_at_start) gtk_widget_show_all(GTK_WIDGET(w.window));
}

void GtkHost::Impl::emit_to(std::string_view label, std::string_view event,
                            const json::Value& payload) {
  auto delivery = event_delivery(event, payload);
  (void)main.post([this, label = std::string(label), event = std::string(event),
                   delivery = std::move(delivery), look = gtk::look_of(payload),
                   to_be_seen = gtk::to_be_seen(payload),
                   sent_at = std::chrono::steady_clock::now()]() mutable {
    auto found = windows.all.find(label);
    if (found == windows.all.end()) return;
    gtk::Window& w = found->second;
    if (event == w.shown_state_event &&
        !gtk::state_sent(w, std::move(look), to_be_seen, delivery, sent_at))
      return;
    if (event == w.latest_while_hidden && !gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      w.waiting_delivery = std::move(delivery);
      return;
    }
    w.run_in_page(delivery);
  });
}

void GtkHost::Impl::emit_all(std::string_view event, const json::Value& payload) {
  for (const auto& spec : window_specs())
    emit_to(spec.label, event, payload);
}

Result<std::unique_ptr<GtkHost>, std::string> GtkHost::start(const AssetSource& assets,
                                                             CommandDispatcher& dispatcher,
                                                             GtkHostOptions options) {
  // The HUD places itself by position, which only X11 honours.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open the X11 display"));
  auto impl = std::make_unique<Impl>(assets, dispatcher, std::move(options));
  // Page deliveries wait behind the drawing they feed; the urgent posts (the exit, the calls a
  // thread waits on) come before the drawing and WebKit's messages, which could starve them.
  impl->main.set_wakeup([main = &impl->main] { g_idle_add(drain_main_thread, main); });
  impl->main.set_urgent_wakeup(
      [main = &impl->main] { g_idle_add_full(G_PRIORITY_HIGH, drain_urgent, main, nullptr); });
  impl->create_context();
  for (const auto& spec : window_specs())
    impl->create_window(spec);
  return std::unique_ptr<GtkHost>(new GtkHost(std::move(impl)));
}

GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkHost::~GtkHost() = default;

namespace {

// The exit signals, taken on a thread with a GLib context of its own (GLib's one handler serves
// every context's signal sources, whoever else in the process watches the same signals): each
// calls `after` and makes the exit request as the tray's quit does, also while the main loop is
// held (by a display that stopped answering).
class SignalWatch {
 public:
  SignalWatch(GtkHost& host, std::function<void()> after)
      : host_(host), after_(std::move(after)), context_(g_main_context_new()) {
    for (const int signal_number : exit_signal_numbers) {
      GSource* source = g_unix_signal_source_new(signal_number);
      g_source_set_callback(source, on_signal, this, nullptr);
      g_source_attach(source, context_);
      sources_.push_back(source);
    }
    auto thread = sync::start_thread("exit-signals", [this] {
      while (!ending_)
        g_main_context_iteration(context_, TRUE);
    });
    if (thread)
      thread_ = std::move(*thread);
    else
      log::warn(log_targets::host, "exit signals not watched: {}", thread.error().message());
  }
  ~SignalWatch() {
    ending_ = true;
    g_main_context_wakeup(context_);
    if (thread_.joinable()) thread_.join();
    for (GSource* source : sources_) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_main_context_unref(context_);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  static gboolean on_signal(gpointer data) {
    auto& watch = *static_cast<SignalWatch*>(data);
    log::info(log_targets::host, "exit signal received; exiting");
    // The bound first: the request posts to the main loop, which may be what is held.
    if (watch.after_) watch.after_();
    watch.host_.exit(0);
    return G_SOURCE_CONTINUE;
  }

  GtkHost& host_;
  std::function<void()> after_;
  GMainContext* context_;
  std::vector<GSource*> sources_;
  std::atomic<bool> ending_ = false;
  std::thread thread_;
};

}  // namespace

int GtkHost::run() {
  {
    SignalWatch signals(*this, impl_->options.after_exit_signal);
    // One that came while the client was starting is taken now.
    if (exit_signal_came_early()) {
      if (impl_->options.after_exit_signal) impl_->options.after_exit_signal();
      exit(0);
    }
    gtk_main();
  }
  return impl_->exit_code;
}

Windows& GtkHost::windows() {
  return impl_->windows;
}
Tray& GtkHost::tray() {
  return impl_->tray;
}
Dialogs& GtkHost::dialogs() {
  return impl_->dialogs;
}
Opener& GtkHost::opener() {
  return impl_->xdg;
}
Emitter& GtkHost::emitter() {
  return *impl_;
}
platform::AppIcon& GtkHost::app_icon() {
  return impl_->icon;
}
sync::MainThread& GtkHost::main_thread() {
  return impl_->main;
}
std::optional<std::chrono::steady_clock::time_point> GtkHost::exit_requested_at() const {
  return impl_->exit_request.at();
}
void GtkHost::exit(int code) {
  impl_->exit_request.note();
  (void)impl_->main.post_urgent([impl = impl_.get(), code] {
    impl->exit_code = code;
    // Past the loop nothing runs what is posted: refusing it lets a thread that waits on the
    // main thread (a command, the forwarder) see the refusal at once instead of its bound.
    impl->main.quit();
    gtk_main_quit();
  });
}

}  // namespace kestrival::shell
