// Host API methods that tessary does not implement, unit api_math. Each logs a
// dummy call with this unit and its own line number and returns what the
// plug-ins expect of a missing service (0, false or none unless noted);
// each removes exactly the arguments of its slot, whose count is part of
// the plug-in platform's interface and must not change. One stub per line:
// the line is what the trace reports, so keep existing lines in place.
#include "plugins/api/stub_macros.h"
#include "plugins/api/stub_list.h"

namespace {
const char kUnit[] = "api_math";
}  // namespace

extern "C" {
W5_STUB_RETURN(w5s_Triangulate2d, 3, -8)
W5_STUB_RETURN(w5s_Triangulate, 3, -8)
W5_STUB(w5s_BaryCoords, 5)
W5_STUB(w5s_FaceNormal, 4)
W5_STUB(w5s_FaceABCD, 4)
W5_STUB(w5s_TriBoxOverlap, 3)
W5_STUB_RETURN(w5s_G90_119, 2, -8)
W5_STUB(w5s_G90_186, 3)
W5_STUB(w5s_G90_187, 3)
W5_STUB(w5s_G90_188, 3)
W5_STUB(w5s_G90_189, 3)
W5_STUB(w5s_G90_190, 3)
W5_STUB(w5s_G90_191, 3)
W5_STUB(w5s_G90_192, 3)
W5_STUB(w5s_G90_193, 3)
W5_STUB(w5s_G90_194, 3)
W5_STUB(w5s_G90_195, 3)
W5_STUB(w5s_G90_196, 3)
W5_STUB(w5s_G90_197, 3)
W5_STUB(w5s_G90_198, 3)
W5_STUB(w5s_G90_199, 3)
W5_STUB(w5s_G90_200, 3)
W5_STUB(w5s_G90_201, 3)
W5_STUB(w5s_G90_202, 3)
W5_STUB(w5s_G90_203, 3)
W5_STUB(w5s_G90_204, 3)
W5_STUB(w5s_G90_205, 3)
W5_STUB(w5s_8B_140, 3)
W5_STUB(w5s_8B_141, 3)
W5_STUB(w5s_8B_142, 3)
W5_STUB(w5s_8B_143, 3)
W5_STUB(w5s_8B_145, 3)
W5_STUB(w5s_8B_146, 3)
W5_STUB(w5s_8B_147, 3)
W5_STUB(w5s_8B_149, 3)
W5_STUB(w5s_8B_152, 3)
W5_STUB(w5s_8B_153, 3)
W5_STUB(w5s_8B_154, 3)
W5_STUB(w5s_8B_155, 3)
W5_STUB(w5s_8B_156, 3)
W5_STUB(w5s_8B_157, 3)
W5_STUB(w5s_8B_158, 3)
W5_STUB(w5s_8B_159, 3)
W5_STUB(w5s_8D_140, 3)
W5_STUB(w5s_8D_141, 3)
W5_STUB(w5s_8D_142, 3)
W5_STUB(w5s_8D_143, 3)
W5_STUB(w5s_8D_144, 3)
W5_STUB(w5s_8D_145, 3)
W5_STUB(w5s_8D_146, 3)
W5_STUB(w5s_8D_147, 3)
W5_STUB(w5s_8D_148, 3)
W5_STUB(w5s_8D_150, 3)
W5_STUB(w5s_8D_151, 3)
W5_STUB(w5s_8D_152, 3)
W5_STUB(w5s_8D_154, 3)
W5_STUB(w5s_8D_157, 3)
W5_STUB(w5s_8D_158, 3)
W5_STUB(w5s_8D_159, 3)
}  // extern "C"
