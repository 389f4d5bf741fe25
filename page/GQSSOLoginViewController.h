// GQSSOLoginViewController: the authorization page controller.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

class GQSSOLoginViewController : public platform::Object {
public:
    std::string className() const override { return "GQSSOLoginViewController"; }
};
