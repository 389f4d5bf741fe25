// A carrier client does not see another carrier.
#include "carriers/china-telecom/QuillonSDK.h"
