#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillmere::httpNameLookup {

// How the standard HTTP transport looks up a host name. Not for HTTP's callers: tests put a name server
// of their own in place of the system's.

// The numeric addresses of host (an ASCII name, lower case), none when it has none. Runs on a thread of
// its own and may block for as long as the name server makes it.
using Function = std::function<std::vector<std::string>(const std::string& host)>;

// Makes lookUp the lookup of every later request (the system's, getaddrinfo, when empty) and forgets the
// addresses kept so far. A lookup already running keeps the function it began with and its place, but
// later requests no longer wait on it.
void replace(Function lookUp);

// Lookups that run at once at most, counting those whose request stopped waiting for them. A name has one
// lookup at a time: a request for a name already being looked up waits on that lookup. A request for
// another name that finds them all running waits, within its own time-out, for one to end.
inline constexpr int maximumRunning = 8;

} // namespace quillmere::httpNameLookup
