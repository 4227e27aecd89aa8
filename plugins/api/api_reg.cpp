// Host API methods that tessary does not implement, unit api_reg. Each logs a
// dummy call with this unit and its own line number and returns what the
// plug-ins expect of a missing service (0, false or none unless noted);
// each removes exactly the arguments of its slot, whose count is part of
// the plug-in platform's interface and must not change. One stub per line:
// the line is what the trace reports, so keep existing lines in place.
#include "plugins/api/stub_macros.h"
#include "plugins/api/stub_list.h"

namespace {
const char kUnit[] = "api_reg";
}  // namespace

extern "C" {
W5_STUB_NOTE(w5s_G90_100, 3, "SetRegistryHandler")
W5_STUB_NOTE(w5s_G90_101, 3, "RemoveRegistryHandler")
W5_STUB_NOTE(w5s_G90_102, 3, "KeepGoing")
W5_STUB_NOTE(w5s_G90_103, 3, "Interrupt")
W5_STUB(w5s_G90_104, 3)
W5_STUB(w5s_G90_105, 3)
W5_STUB(w5s_G90_106, 3)
W5_STUB(w5s_G90_107, 3)
W5_STUB(w5s_G90_108, 3)
W5_STUB(w5s_G90_109, 3)
W5_STUB(w5s_G90_110, 3)
W5_STUB(w5s_G90_111, 3)
W5_STUB(w5s_G90_112, 3)
W5_STUB(w5s_G90_113, 3)
W5_STUB(w5s_8B_160, 3)
W5_STUB(w5s_8B_161, 3)
W5_STUB(w5s_8B_162, 3)
W5_STUB(w5s_8B_163, 3)
W5_STUB(w5s_8B_164, 3)
W5_STUB(w5s_8B_165, 3)
W5_STUB(w5s_8B_166, 3)
W5_STUB(w5s_8B_167, 3)
W5_STUB(w5s_8B_168, 3)
W5_STUB(w5s_8B_169, 3)
W5_STUB(w5s_8B_172, 3)
W5_STUB(w5s_8B_173, 3)
W5_STUB(w5s_8B_174, 3)
W5_STUB(w5s_8D_160, 3)
W5_STUB(w5s_8D_161, 3)
W5_STUB(w5s_8D_162, 3)
W5_STUB(w5s_8D_163, 3)
W5_STUB(w5s_8D_164, 3)
W5_STUB(w5s_8D_165, 3)
W5_STUB(w5s_8D_166, 3)
W5_STUB(w5s_8D_167, 3)
W5_STUB(w5s_8D_168, 3)
W5_STUB(w5s_8D_169, 3)
W5_STUB(w5s_8D_170, 3)
W5_STUB(w5s_8D_171, 3)
W5_STUB(w5s_8D_172, 3)
W5_STUB(w5s_8D_173, 3)
W5_STUB(w5s_8D_174, 3)
}  // extern "C"
