// The inotify record stream, read from the kernel in whole buffers.
//
// Each record is a 16-byte header (watch descriptor, mask, cookie, name
// length, in host byte order) followed by the name, padded with NUL bytes to
// the given length. The parser trusts nothing: a length that runs past the
// bytes read ends the parse, and a name that is not one plain folder entry
// ("", ".", "..", or holding "/") drops its record.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/echtzeit/beobachter.h"

namespace norva::echtzeit {

// Appends the events of `bytes` (the result of one read) to `aus`. False if
// the bytes end inside a record; the records before it are kept. Records
// of kinds the watcher does not use are skipped.
bool ZerlegeInotify(std::string_view bytes, std::vector<Meldung>& aus);

// The kinds of change (kErstellt …) of an inotify mask.
uint32_t OpAusMaske(uint32_t maske);

}  // namespace norva::echtzeit
