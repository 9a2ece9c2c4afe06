#pragma once
#include <filesystem>
#include <functional>

#include "platform/foundation/Result.h"

// The free-name rule: the wanted path when nothing exists there, else the first of
// base(1), base(2), ... that is free. Two spellings of the candidate:
//   SeparateExtension "%@(%d).%@": notes -> notes(1).   take.wav -> take(1).wav
//   JoinedExtension   "%@(%d)%@":  notes -> notes(1)    take.wav -> take(1).wav
// The test follows symbolic links. Choosing the name and creating the file are two
// steps, so a caller that must not replace anything places with placeUnderFreeName.
enum class FreeNameForm { SeparateExtension, JoinedExtension };

std::filesystem::path freeName(const std::filesystem::path& wanted, FreeNameForm form);

// The candidate for counter n (n >= 1) in the given form.
std::filesystem::path numberedName(const std::filesystem::path& wanted, int n, FreeNameForm form);

// How many moves placeUnderFreeName tries before it gives up.
inline constexpr int kFreeNamePlaceAttempts = 100;

// Moves the item to the free name for `wanted` and never replaces anything: the name is
// chosen at this moment, skipping whatever holds a name (a dangling link too), and when
// something takes it before the move, counting goes on from there. `chosen` hears each
// name just before its move. Answers the item's new path; after a failure the item is
// where it was.
sb::Result<std::filesystem::path> placeUnderFreeName(const std::filesystem::path& item,
                                                     const std::filesystem::path& wanted, FreeNameForm form,
                                                     const std::function<void(const std::filesystem::path&)>& chosen = {});
