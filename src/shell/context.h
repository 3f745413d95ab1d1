#pragma once
// The application context the shell starts from: identity, the one window, the embedded page
// and the default window icon. Built once, before the shell starts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Varnoth";
  std::string page = "index.html";
  int width = 1440;  // the restored size
  int height = 900;
  int min_width = 800;
  int min_height = 600;
  bool maximized = true;
  // The page's background (its theme's --bg), painted from the window's first frame on.
  std::string background = "#0f1117";
};

// Straight (not premultiplied) RGBA pixels, row after row.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Context {
  std::string product_name = "Varnoth";
  std::string version = "0.1.0";
  std::string identifier = "com.Varnoth.desktop";
  WindowConfig window;
  PageFiles files;
  std::optional<Icon> icon;
};

// Throws std::runtime_error when the page table is damaged or the icon cannot be decoded.
Context build_context(std::span<const EmbeddedFile> files, std::span<const unsigned char> icon_png);

}  // namespace shell
