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

}  // namespace

struct FrameworkCommand {
  std::string_view name;
  Handler run;
  bool gtk = true;
};

namespace {

constexpr FrameworkCommand kCommands[] = {
    {"plugin:window|show", show},         {"plugin:window|set_title", set_title},
    {"plugin:window|title", title},       {"plugin:window|is_visible", is_visible},
    {"plugin:window|inner_size", inner_size}, {"plugin:window|set_size", set_size},
    {"plugin:window|close", close, false},       {"plugin:app|name", app_name, false},
    {"plugin:app|version", app_version, false},
};

}  // namespace

const FrameworkCommand* find_framework_command(std::string_view name) {
  for (const auto& e : kCommands)
    if (e.name == name) return &e;
  return nullptr;
}

bool needs_main_thread(const FrameworkCommand& command) { return command.gtk; }

Result<std::string> run_framework_command(const FrameworkCommand& command, std::string_view args_json,
                                          AppHandle& app, bool has_window, GtkWidget* window) {
  if (!has_window || (command.gtk && !window)) return fail("Command " + std::string(command.name) + " not found");
  Args args(command.name, args_json, Args::Padding::present);
  return command.run(args, app, command.gtk ? GTK_WINDOW(window) : nullptr);
}

}  // namespace vexa::fw::detail
