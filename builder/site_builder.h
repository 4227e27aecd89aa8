// The `prepareftp` command: builds a complete update site from the release
// workspace in the current directory ("updated": the new release, one folder
// per product named key "." version; "released": the baseline release) into
// the folder "changes": the main manifest "tessary.xml", per product its
// "updates.xml" and the compressed copy of every new or changed file, and the
// compressed program itself. Main thread; reports through the log, the
// progress display and message boxes.
//
// The site is built in "changes.$$$" beside it and renamed to "changes" only
// when complete, so a failed run never leaves a "changes" folder that looks
// finished. Anything that would make the site incomplete or ambiguous (a
// listed file that cannot be compressed, a file too large for the manifest,
// names that clash) stops the build with a box and a log line, and no
// "changes" folder. The program copies itself from its own executable. The
// current directory is left at the last product's folder.
//
// With `keyFile` (a P-256 private key, PKCS#8 PEM) the site is signed: every
// listed file gets its SHA-256, the main manifest gets a serial (the build
// time in seconds since 1970, UTC, so every later build has a higher one), an
// expiry 90 days later, the program's SHA-256 and size and, per product
// manifest, its SHA-256 and size; "tessary.xml.sig" holds the DER ECDSA
// signature of the main manifest's bytes as they are before compression. A
// key that cannot be read stops the build before anything is written.
// Without it the site is exactly as unsigned builds always wrote it.
#pragma once
#include <cstdint>

#include "common/site_crypto.h"  // kSignedSiteLifetimeSeconds

void BuildUpdateSite(const wchar_t* keyFile);
