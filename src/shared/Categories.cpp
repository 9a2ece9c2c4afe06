/*
 * Percent-escapes text for URLs by handing it to the platform's escaper.
 */
#include "shared/Categories.h"

#include "platform/foundation/Strings.h"

std::string urlEncodeUsingEncoding(std::string_view text, StringEncoding) { return sb::percentEscape(text); }
