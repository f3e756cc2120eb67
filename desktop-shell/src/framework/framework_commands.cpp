#include "framework/framework_commands.hpp"

#include <nlohmann/json.hpp>

#include "common/args.hpp"

namespace vexa::fw::detail {
namespace {

using Handler = Result<std::string> (*)(Args&, AppHandle&, GtkWindow*);

Result<std::string> show(Args&, AppHandle&, GtkWindow* w) {
  gtk_widget_show(GTK_WIDGET(w));
  return "null";
}

Result<std::string> set_title(Args& args, AppHandle&, GtkWindow* w) {
  auto title = args.text("value");
  if (!title) return fail(title.error());
  gtk_window_set_title(w, std::string(*title).c_str());
  return "null";
}

Result<std::string> title(Args&, AppHandle&, GtkWindow* w) {
  const char* t = gtk_window_get_title(w);
  return nlohmann::json(t ? t : "").dump();
}

Result<std::string> is_visible(Args&, AppHandle&, GtkWindow* w) {
  return gtk_widget_get_visible(GTK_WIDGET(w)) ? "true" : "false";
}

Result<std::string> inner_size(Args&, AppHandle&, GtkWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  nlohmann::ordered_json j{{"width", width}, {"height", height}};
  return j.dump();
}

Result<std::string> set_size(Args& args, AppHandle&, GtkWindow* w) {
  auto width = args.integer("width");
  if (!width) return fail(width.error());
  auto height = args.integer("height");
  if (!height) return fail(height.error());
  gtk_window_resize(w, static_cast<int>(*width), static_cast<int>(*height));
  return "null";
}

Result<std::string> close(Args&, AppHandle& app, GtkWindow*) {
  app.request_exit();
  return "null";
}

Result<std::string> app_name(Args&, AppHandle& app, GtkWindow*) {
  return nlohmann::json(app.context().product_name).dump();
}

Result<std::string> app_version(Args&, AppHandle& app, GtkWindow*) {
  return nlohmann::json(app.context().version).dump();
}

struct Entry {
  std::string_view name;
  Handler run;
};

constexpr Entry kCommands[] = {
    {"plugin:window|show", show},         {"plugin:window|set_title", set_title},
    {"plugin:window|title", title},       {"plugin:window|is_visible", is_visible},
    {"plugin:window|inner_size", inner_size}, {"plugin:window|set_size", set_size},
    {"plugin:window|close", close},       {"plugin:app|name", app_name},
    {"plugin:app|version", app_version},
};

}  // namespace

std::optional<Result<std::string>> framework_command(std::string_view name, std::string_view args_json,
                                                     AppHandle& app, GtkWidget* window) {
  for (const auto& e : kCommands) {
    if (e.name != name) continue;
    if (!window) return fail("Command " + std::string(name) + " not found");
    Args args(name, args_json, Args::Padding::present);
    return e.run(args, app, GTK_WINDOW(window));
  }
  return std::nullopt;
}

}  // namespace vexa::fw::detail
