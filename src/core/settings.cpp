#include "core/settings.h"

#include "core/store_file.h"

namespace core::settings {
namespace {

store::WriterTurn writer_turn;

}  // namespace

Result<std::filesystem::path> settings_path(const App& app) {
  auto folder = app.layout().app_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / "settings.json";
}

Result<Settings> load_settings(const App& app) {
  auto path = settings_path(app);
  if (!path) return std::move(path).take_error();
  store::FileText file = store::read_text(*path);
  switch (file.status) {
    case store::ReadStatus::Missing:
      return Settings{};
    case store::ReadStatus::Unreadable:
      return err(file.error);
    case store::ReadStatus::Ok:
      break;
  }
  auto read = from_text<Settings>(file.text);
  if (!read) return Settings{};
  return std::move(read).value();
}

Status save_settings(const App& app, Settings settings) {
  auto path = settings_path(app);
  if (!path) return std::move(path).take_error();
  auto turn = writer_turn.take();
  return store::write_pretty(*path, to_json(settings));
}

}  // namespace core::settings
