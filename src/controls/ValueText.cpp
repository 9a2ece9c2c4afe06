/*
 * Formats a number with a bounded count of decimals between two fixed texts.
 */
#include "controls/ValueText.h"

#include <algorithm>
#include <cstdio>

int boundedDecimals(int decimals) { return std::clamp(decimals, 0, 15); }

std::string formatValueText(const std::string& prefix, double number, int decimals, const std::string& postfix) {
    int places = boundedDecimals(decimals);
    // Measures first: 3.14159 at 2 places gives n = 4, and the second call then writes "3.14" into
    // the 4-character string.
    int n = std::snprintf(nullptr, 0, "%.*f", places, number);
    std::string digits(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::snprintf(digits.data(), digits.size() + 1, "%.*f", places, number);
    return prefix + digits + postfix;
}
