// A fresh application home per test, removed afterwards.
#pragma once

#include "support/TempHome.h"

namespace coretest {
using TempHome = testsupport::TempHome;
}  // namespace coretest
