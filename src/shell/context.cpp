/*
 * Builds the context the shell starts from: the page table is wrapped and checked first, then the
 * PNG icon, if there is one, is decoded through gdk-pixbuf into packed RGBA rows. Either failure
 * leaves as an exception.
 */
#include "shell/context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>

namespace shell {
namespace {

Icon decode_icon(std::span<const unsigned char> png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, error == nullptr ? &error : nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    std::string why = error != nullptr ? error->message : "not an image";
    if (error != nullptr) g_error_free(error);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    throw std::runtime_error("window icon: " + why);
  }
  // The loader owns pixbuf, so it is released only after this call has made a separate copy with
  // an alpha channel.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (rgba == nullptr) throw std::runtime_error("window icon: cannot convert to RGBA");
  Icon icon;
  icon.width = gdk_pixbuf_get_width(rgba);
  icon.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  // Copies width * 4 bytes of each row and skips any padding up to the stride: a 32-pixel row adds
  // 128 bytes.
  for (int y = 0; y < icon.height; ++y)
    icon.rgba.insert(icon.rgba.end(), pixels + y * stride, pixels + y * stride + icon.width * 4);
  g_object_unref(rgba);
  return icon;
}

}  // namespace

Context build_context(std::span<const EmbeddedFile> files, std::span<const unsigned char> icon_png) {
  Context context{.files = PageFiles(files)};
  if (auto checked = context.files.check(); !checked.ok()) throw std::runtime_error(checked.error());
  // An empty span leaves the icon unset, which is not an error.
  if (!icon_png.empty()) context.icon = decode_icon(icon_png);
  return context;
}

}  // namespace shell
