#pragma once
#include <filesystem>

// The free-name rule: the wanted path when nothing exists there, else the first of
// base(1), base(2), ... that is free. Two spellings of the candidate:
//   SeparateExtension "%@(%d).%@": notes -> notes(1).   take.wav -> take(1).wav
//   JoinedExtension   "%@(%d)%@":  notes -> notes(1)    take.wav -> take(1).wav
// The test follows symbolic links. Choosing the name and creating the file are two
// steps, so a caller that must not replace anything still creates without replacing.
enum class FreeNameForm { SeparateExtension, JoinedExtension };

std::filesystem::path freeName(const std::filesystem::path& wanted, FreeNameForm form);

// The candidate for counter n (n >= 1) in the given form.
std::filesystem::path numberedName(const std::filesystem::path& wanted, int n, FreeNameForm form);
