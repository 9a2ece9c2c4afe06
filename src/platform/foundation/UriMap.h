#pragma once
#include <cstdint>

namespace sb {

// One process-wide table giving each URI a small number (from 1) that stays the
// same for the life of the process, so that everything speaking of a URI by
// number (hosted plug-ins, their interfaces, the host) agrees. Any thread; not
// for the audio thread (it locks and may allocate).
namespace urimap {

std::uint32_t map(const char* uri);
// The URI of a number, or null for one never given out. The text stays put.
const char* unmap(std::uint32_t id);

}  // namespace urimap
}  // namespace sb
