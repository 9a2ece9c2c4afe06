#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"

// One folder entry as the library lists it. Records are immutable once listed and
// shared by pointer: equal content is ==, the same object is pointer identity (the
// playing preview is told by identity).
struct LibraryItem {
    enum class Type { Directory, Regular };

    std::string path;          // folder path + entry name
    Type type = Type::Regular; // links followed: a link to a folder is a folder
    std::int64_t size = 0;     // bytes
    sb::Date date;             // modification time, whole seconds
    bool isSys = false;        // the link folder or the trash itself

    bool isDirectory() const { return type == Type::Directory; }
    // The entry's name (last path component).
    std::string name() const;

    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};

using LibraryItemPtr = std::shared_ptr<const LibraryItem>;
using FileList = std::vector<LibraryItemPtr>;
