#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <JavaScriptCore/JSBase.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/image_scope.h"

namespace shell {
namespace {

constexpr const char* kPageScheme = "varnoth";
constexpr const char* kImageScheme = "varnoth-image";
constexpr std::string_view kPageRoot = "varnoth://localhost/";
constexpr const char* kMessageHandler = "varnoth";

struct Shell {
  const Context& context;
  std::optional<std::filesystem::path> images_root;
  EventHub& events;
  const Hooks& hooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closed = false;
};

bool starts_with(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// Runs `task` on the GTK main thread (at once when called there).
void on_main_thread(std::function<void()> task) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `body` on the page as a function whose named arguments are the texts. A text of
// megabytes reaches the page as one string value, which it reads as JSON, instead of as a
// script of that size to compile and run.
// The texts are shared with whoever holds them (a held answer of megabytes is not copied).
using PageTexts = std::vector<std::pair<const char*, std::shared_ptr<const std::string>>>;
void call_page(Shell* shell, std::string body, PageTexts texts) {
  on_main_thread([shell, body = std::move(body), texts = std::move(texts)]() mutable {
    if (shell->closed) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    for (auto& [name, text] : texts) {
      // The string with its terminating NUL, as GVariant holds a string.
      auto* held = new std::shared_ptr<const std::string>(std::move(text));
      GVariant* value = g_variant_new_from_data(
          G_VARIANT_TYPE_STRING, (*held)->c_str(), (*held)->size() + 1, TRUE,
          [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, held);
      g_variant_builder_add(&arguments, "{sv}", name, value);
    }
    webkit_web_view_call_async_javascript_function(
        shell->view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments), nullptr,
        nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (error != nullptr) {
            std::fprintf(stderr, "[shell] the page was not called: %s\n", error->message);
            g_error_free(error);
          }
          if (value != nullptr) g_object_unref(value);
        },
        nullptr);
  });
}

void respond(WebKitURISchemeRequest* request, int status, std::string body, const std::string& content_type) {
  auto* text = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string mime = content_type.substr(0, content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void not_found(WebKitURISchemeRequest* request) { respond(request, 404, "", "text/plain"); }

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!starts_with(webkit_uri_scheme_request_get_uri(request), kPageRoot)) return not_found(request);
  auto path = percent_decode(webkit_uri_scheme_request_get_path(request));
  auto asset = path ? shell->context.files.find(*path) : std::nullopt;
  if (!asset) return not_found(request);
  respond(request, 200, std::move(asset->body), asset->content_type);
}

void on_image_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto requested = percent_decode(webkit_uri_scheme_request_get_path(request));
  auto image = requested && shell->images_root ? load_image(*shell->images_root, *requested) : std::nullopt;
  if (!image) return not_found(request);
  respond(request, 200, std::move(image->body), image->content_type);
}

// A call of megabytes (a catalog image's bytes) stays held as a string of the window's own
// script engine until its collector runs, which it did too seldom: uploads one after another
// raised the process's peak by about 10 MiB each. After such a call the engine is told that a
// large graph of objects was let go, which has it collect soon. Its handle is reachable only
// through the call's result, whose accessor is marked as deprecated.
constexpr std::size_t kLargeMessage = std::size_t{1} << 20;

void collect_soon(WebKitJavascriptResult* result) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSGarbageCollect(webkit_javascript_result_get_global_context(result));
#pragma GCC diagnostic pop
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!starts_with(webkit_web_view_get_uri(shell->view), kPageRoot)) return;
  // The page posts each call as the JSON text of {id, cmd, args}.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  if (text == nullptr) return;
  const std::string_view call(text);
  const bool large = call.size() >= kLargeMessage;
  auto message = core::parse_arguments(call);
  g_free(text);
  if (large) collect_soon(result);
  if (!message.ok() || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) return;
  core::Json id = message->value("id", core::Json());
  core::Json args = message->value("args", core::Json());
  if (args.is_null()) args = core::Json::object();
  shell->hooks.dispatch((*message)["cmd"].get<std::string>(), std::move(args),
                        [shell, id = core::to_compact(id)](core::Result<core::JsonText> answer) {
                          // The answer's JSON text, or the error's text itself.
                          const bool ok = answer.ok();
                          auto text = ok ? std::move(answer).value().shared()
                                         : std::make_shared<const std::string>(core::lossy_utf8(answer.error()));
                          call_page(shell,
                                    "window.__varnoth_reply&&window.__varnoth_reply(" + id + (ok ? ",true" : ",false") +
                                        ",text)",
                                    {{"text", std::move(text)}});
                        });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* shell = static_cast<Shell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool own = starts_with(uri, kPageRoot) || starts_with(uri, "about:");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
  const bool web = starts_with(uri, "https://") || starts_with(uri, "http://");
  if (web && shell->hooks.open_external &&
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action)))
    shell->hooks.open_external(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void set_icon(GtkWindow* window, const Icon& icon) {
  auto* pixels = new std::vector<std::uint8_t>(icon.rgba);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4,
                                               [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               pixels);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

// WebKit's own storage, kept out of its default folders (named after the executable, beside
// the application's folders).
WebKitWebsiteDataManager* website_data(const WebStorage& storage) {
  if (!storage.data || !storage.cache) return webkit_website_data_manager_new_ephemeral();
  return webkit_website_data_manager_new("base-data-directory", storage.data->c_str(), "base-cache-directory",
                                         storage.cache->c_str(), nullptr);
}

// The window and the web view show the page's background until the page paints.
void paint_background(GtkWindow* window, WebKitWebView* view, const std::string& colour) {
  GdkRGBA rgba{};
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + colour + "; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Ctrl+Q (the platform's primary modifier with Q) closes the window as its close button does,
// which ends the application. The window's accelerators come before the page's keys.
void add_quit_key(GtkWindow* window) {
  GtkAccelGroup* keys = gtk_accel_group_new();
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse("<Primary>q", &key, &modifiers);
  GClosure* quit = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject* target, guint, GdkModifierType) -> gboolean {
                                    gtk_window_close(GTK_WINDOW(target));
                                    return TRUE;
                                  }),
                                  nullptr, nullptr);
  gtk_accel_group_connect(keys, key, modifiers, GtkAccelFlags{}, quit);
  gtk_window_add_accel_group(window, keys);
  g_object_unref(keys);
}

}  // namespace

int run_window(const Context& context, std::optional<std::filesystem::path> images_root, const WebStorage& storage,
               EventHub& events, const Hooks& hooks) {
  // The window's application id (Wayland) and class (X11) are the identifier, which names the
  // installed desktop entry, so that the desktop shows the window under its launcher and icon.
  // The class is set once the display is open, which gives it the program name capitalised.
  g_set_prgname(context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "running the application failed: cannot open the display\n");
    return 1;
  }
  gdk_set_program_class(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  // Lives until the process ends: answers and events may still arrive from other threads.
  auto* shell = new Shell{context, std::move(images_root), events, hooks};

  WebKitWebsiteDataManager* data_manager = website_data(storage);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, on_page_request, shell, nullptr);
  webkit_web_context_register_uri_scheme(web_context, kImageScheme, on_image_request, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {kPageScheme, kImageScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message), shell);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  shell->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_ref_sink(shell->view);
  webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(shell->view), TRUE);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);

  const WindowConfig& config = context.window;
  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (context.icon) set_icon(window, *context.icon);
  if (config.maximized) gtk_window_maximize(window);
  paint_background(window, shell->view, config.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  add_quit_key(window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Shell*>(data)->closed = true;
                     gtk_main_quit();
                   }),
                   shell);

  events.subscribe([shell](const std::string& event, const core::Json& payload) {
    call_page(shell, "window.__varnoth_event&&window.__varnoth_event(name,text)",
              {{"name", std::make_shared<const std::string>(core::lossy_utf8(event))},
               {"text", std::make_shared<const std::string>(core::to_compact(payload))}});
  });

  webkit_web_view_load_uri(shell->view, (std::string(kPageRoot) + config.page).c_str());
  gtk_widget_show_all(shell->window);
  if (hooks.setup) hooks.setup();
  gtk_main();
  return 0;
}

}  // namespace shell
