// What exists the moment the library has been loaded: process-wide objects
// with their first values, given on the loading thread. Loading starts no
// thread, opens no file and reads no environment variable of the library's.
#pragma once

namespace tesk {

// True once the load-time initialiser has run.
bool LoadTimeInitDone();

}  // namespace tesk
