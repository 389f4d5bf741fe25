// A carrier client stands on the platform alone.
#include "common/GQCommonUtils.h"
