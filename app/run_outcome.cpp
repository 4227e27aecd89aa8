/*
 * Holds the first noted failure; later ones never replace it.
 */
#include "app/run_outcome.h"

namespace {
RunExitCode g_outcome = kRunDone;
}

void NoteRunFailure(RunExitCode code) {
  if (g_outcome == kRunDone) g_outcome = code;
}

RunExitCode RunOutcome() { return g_outcome; }
