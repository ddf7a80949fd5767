// The process's standard streams, made safe before anything else runs, and
// the locale's character set.
#pragma once

namespace chrsub::posix {

// Called first thing in main: descriptors 0, 1 and 2 that are closed are
// opened on /dev/null (so no file the program opens takes their place and
// receives the screen's output); SIGPIPE is ignored (a write to a reader that
// has gone then fails, and failed writes to standard output are ignored);
// SIGXFSZ is ignored (a write beyond the file-size limit then fails with
// EFBIG). Never fails: a step that cannot be done is left undone.
void prepare_standard_streams();

// True when the locale's character set is UTF-8, so the terminal is sent
// code page 437 glyphs in UTF-8; otherwise it gets ASCII stand-ins. Takes
// the character type locale from the environment first.
bool locale_is_utf8();

}  // namespace chrsub::posix
