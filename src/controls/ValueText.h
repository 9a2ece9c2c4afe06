#pragma once
#include <string>

// "prefix" + the number with `decimals` places + "postfix". The texts are shown as
// they are (a "%" in them stays one "%"); decimals are kept within 0 to 15.
std::string formatValueText(const std::string& prefix, double number, int decimals, const std::string& postfix);
// The number of decimals that formatting and rounding use.
int boundedDecimals(int decimals);
