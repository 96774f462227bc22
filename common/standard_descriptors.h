// The three standard descriptors of a program whose parent closed some of
// them: each closed one is opened on /dev/null, so that the first file or
// socket the program opens never becomes its standard input, output or
// error (console lines would then land in it).
#pragma once

namespace nimbulon {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Call it
// first in main, before anything else is opened. Returns false when one of
// them could not be opened (the program goes on).
bool open_missing_standard_descriptors();

}  // namespace nimbulon
