/*
 * Loads both default button images at construction, so an application replaces only what it wants
 * changed.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVAppearanceLogin.h"

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVImages.h"

ZVAppearanceLogin::ZVAppearanceLogin()
    : loginBtnNormalImg(cmcc_loginButtonImage(true)), loginBtnSelectedImg(cmcc_loginButtonImage(false)) {}
