/*
 * Finds resource files in a bundle folder and answers identifier and Info lookups. The main bundle
 * takes its folder from settings, environment or executable location and its Info from the current
 * device profile; a bundle opened by path has only files. Image lookup tries a series of names
 * through the plain resource lookup, so the same name checks cover both.
 */
#include "platform/foundation/Bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Settings.h"

namespace platform {

namespace {

std::string executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, resources are sought relative to the working directory, as
    // "./resources".
    if (ec) return ".";
    return exe.parent_path().string();
}

std::string mainResourcePath() {
    if (auto v = Settings::shared().find("bundle.resourcePath"); v && !v->empty()) return *v;
    if (const char* env = std::getenv("PIRELOX_RESOURCE_PATH"); env && *env) return env;
    return executableFolder() + "/resources";
}

bool safeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

Bundle Bundle::mainBundle() { return Bundle(mainResourcePath(), true); }

std::optional<Bundle> Bundle::bundleWithPath(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec)) return std::nullopt;
    return Bundle(path, false);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    if (!main_) return std::nullopt;
    return DeviceProfile::current()->bundleIdentifier;
}

Dictionary Bundle::infoDictionary() const {
    if (!main_) return {};
    auto profile = DeviceProfile::current();
    Dictionary info = profile->bundleInfo;
    // The profile's own identifier replaces a "CFBundleIdentifier" entry in bundleInfo; without
    // it, such an entry stays. objectForInfoDictionaryKey() keeps the same precedence.
    if (profile->bundleIdentifier) info["CFBundleIdentifier"] = *profile->bundleIdentifier;
    return info;
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    if (!main_) return Value();
    // Looked up in the current profile's snapshot, without copying the whole dictionary.
    auto profile = DeviceProfile::current();
    if (key == "CFBundleIdentifier" && profile->bundleIdentifier) return Value(*profile->bundleIdentifier);
    auto it = profile->bundleInfo.find(key);
    return it == profile->bundleInfo.end() ? Value() : it->second;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    const std::string file = type.empty() ? name : name + "." + type;
    // The name is checked by itself as well as joined: ".." with type "png" gives "...png", which
    // would pass as a file name.
    if (!safeName(name) || !safeName(file) || type.find('/') != std::string::npos) return std::nullopt;
    std::string path = path_ + "/" + file;
    if (!isFile(path)) return std::nullopt;
    return path;
}

std::optional<std::string> Bundle::pathForImageResource(const std::string& name, int scale) const {
    if (scale >= 1 && scale <= 3) {
        if (auto p = pathForResource(name + "@" + std::to_string(scale) + "x", "png")) return p;
    }
    // The requested scale was tried above, so it is skipped here. For scale 2 the order is @2x,
    // @3x, plain ".png", bare name; for scale 1 it is @1x, @3x, @2x and then the plain names.
    for (int s = 3; s >= 2; --s) {
        if (s == scale) continue;
        if (auto p = pathForResource(name + "@" + std::to_string(s) + "x", "png")) return p;
    }
    if (auto p = pathForResource(name, "png")) return p;
    return pathForResource(name, "");
}

}  // namespace platform
