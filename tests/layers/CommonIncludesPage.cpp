// The shared layer may not see the page.
#include "page/GQSSOLoginViewController.h"
