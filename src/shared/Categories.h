#pragma once
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

// Small additions to standard types that several screens use.

// A new set holding the block's result for every member; equal results collapse
// into one member, so the new set may be smaller.
template <class T, class Compare, class Block>
auto setByMappingObjectsWithBlock(const std::set<T, Compare>& set, Block&& block) {
    using R = std::decay_t<std::invoke_result_t<Block&, const T&>>;
    std::set<R> mapped;
    for (const T& member : set) mapped.insert(block(member));
    return mapped;
}

enum class StringEncoding { UTF8 };

// Percent-escapes every byte of the text in the encoding except letters, digits and
// "-", ".", "_", "~": so the characters ! * ' " ( ) ; : @ & = + $ , / ? % # [ ] and
// the space are escaped along with everything that may never stand in a URL.
std::string urlEncodeUsingEncoding(std::string_view text, StringEncoding encoding = StringEncoding::UTF8);
