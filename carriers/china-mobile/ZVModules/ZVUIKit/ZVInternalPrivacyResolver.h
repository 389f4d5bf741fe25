// ZVInternalPrivacyResolver: builds the terms text from a template and the agreements. The first
// agreement (the carrier's terms) fills every "&&默认&&" of the template, optionally enclosed in a
// two-character mark such as "《》"; each agreement then becomes a link where its name first occurs.
// An agreement whose name does not occur is not shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/AttributedString.h"

class ZVInternalPrivacyResolver {
public:
    using TextRef = std::shared_ptr<platform::AttributedString>;

    ZVInternalPrivacyResolver(std::string privacyTemplate, std::vector<TextRef> privacyObjects);

    std::string firstPrivacyPlaceholder = "默认";
    std::string detectedPlaceholder = "&&";
    std::string enclosePrivacyMark;
    std::string privacyTemplate;
    std::vector<TextRef> privacies;

    TextRef resolvedPrivacyWithAttributes(const platform::TextAttributes& attributes) const;
};
