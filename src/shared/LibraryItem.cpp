#include "shared/LibraryItem.h"

#include "platform/foundation/Paths.h"

std::string LibraryItem::name() const { return sb::lastPathComponent(path); }
