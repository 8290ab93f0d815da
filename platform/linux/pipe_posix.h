#pragma once
// The launcher's pipes beyond platform/pipe.h: handing their reading ends on
// when the launcher ends.

namespace tovimar::posix {

// Forks a drain process that holds the reading end of every pipe still open
// in the launcher, reads what arrives there and drops it, and exits once each
// of them has met its end of data. Returns at once; does nothing when no pipe
// is open. For the launcher's last moment (LauncherProcess): until the
// launcher has exited its own readers may still take part of the data.
void handOffOpenReadingEnds();

}  // namespace tovimar::posix
