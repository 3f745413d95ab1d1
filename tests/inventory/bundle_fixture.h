#pragma once
// Plug-in bundles written into a test's folder: property lists in XML or binary form, module
// information and manifests as literal text, and bundle times set exactly.

#include <plist/plist.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace test {

enum class PlistForm { Xml, Binary };

inline std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// A property list whose root is a dictionary of strings.
inline void write_plist(const std::filesystem::path& file, const std::map<std::string, std::string>& values,
                        PlistForm form = PlistForm::Xml) {
  if (form == PlistForm::Xml) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [k, v] : values) xml += "  <key>" + xml_escape(k) + "</key>\n  <string>" + xml_escape(v) + "</string>\n";
    xml += "</dict>\n</plist>\n";
    write_file(file, xml);
    return;
  }
  plist_t dict = plist_new_dict();
  for (const auto& [k, v] : values) plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  write_file(file, std::string(bytes, length));
  std::free(bytes);
  plist_free(dict);
}

// Sets a path's modification time to whole seconds (links followed).
inline void set_mtime(const std::filesystem::path& path, long long seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A VST3-style bundle folder with the files the readers look at.
class BundleBuilder {
 public:
  explicit BundleBuilder(std::filesystem::path bundle) : bundle_(std::move(bundle)) {
    std::filesystem::create_directories(bundle_ / "Contents");
  }
  BundleBuilder& plist(const std::map<std::string, std::string>& values, PlistForm form = PlistForm::Xml) {
    write_plist(bundle_ / "Contents" / "Info.plist", values, form);
    return *this;
  }
  BundleBuilder& moduleinfo(const std::string& text, bool in_resources = true) {
    write_file(bundle_ / "Contents" / (in_resources ? "Resources/moduleinfo.json" : "moduleinfo.json"), text);
    return *this;
  }
  BundleBuilder& manifest(const std::string& text) {
    write_file(bundle_ / "Contents" / "Resources" / "manifest.json", text);
    return *this;
  }
  // Every time the scan looks at set to `seconds`.
  BundleBuilder& times(long long seconds) {
    for (const auto& p : {bundle_ / "Contents" / "Info.plist", bundle_ / "Contents" / "MacOS", bundle_})
      if (std::filesystem::exists(p)) set_mtime(p, seconds);
    return *this;
  }
  const std::filesystem::path& path() const { return bundle_; }

 private:
  std::filesystem::path bundle_;
};

// Module information of one audio class with the given sub-categories (a JSON value text).
inline std::string moduleinfo_with(const std::string& name, const std::string& subcategories,
                                   const std::string& vendor = "Acme") {
  return R"({"Name":"x","Factory Info":{"Vendor":")" + vendor + R"(","URL":"https://acme.example","E-Mail":""},)"
         R"("Classes":[{"Category":"Audio Module Class","Name":")" + name + R"(","Version":"2.1","Sub Categories":)" +
         subcategories + "}]}";
}

}  // namespace test
