// Bundle: the main bundle (identifier and Info values from the device profile, resources from the
// folder named by the setting "bundle.resourcePath", else $PIRELOX_RESOURCE_PATH, else "resources"
// beside the executable) and resource bundles opened by path, such as "Pirelox.bundle".
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

class Bundle {
public:
    static Bundle mainBundle();
    // A bundle at an existing folder; none otherwise.
    static std::optional<Bundle> bundleWithPath(const std::string& path);

    const std::string& bundlePath() const { return path_; }
    // Main bundle: the profile's identifier; other bundles have none.
    std::optional<std::string> bundleIdentifier() const;
    // Main bundle: the profile's Info values, with "CFBundleIdentifier" filled from the identifier.
    Dictionary infoDictionary() const;
    // Null when absent.
    Value objectForInfoDictionaryKey(const std::string& key) const;

    // "<name>.<type>" (or "<name>" when type is empty) inside the bundle when it exists. Names holding
    // "/" or equal to "." or ".." find nothing.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;
    // An image file of that name: "<name>@<scale>x.png" for the given scale first, then the other
    // scales from high to low, then "<name>.png" and "<name>" itself.
    std::optional<std::string> pathForImageResource(const std::string& name, int scale = 2) const;

private:
    Bundle(std::string path, bool main) : path_(std::move(path)), main_(main) {}
    std::string path_;
    bool main_;
};

}  // namespace platform
