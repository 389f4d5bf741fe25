#include "GQSSOLoginViewController.h"
