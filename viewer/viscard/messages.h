#pragma once
// The viewer core's numbered message texts, read from the "LNG" resource
// "ENG" of the module that ApiManager names (else the program), with
// "$APP_NAME$" replaced by the viewer's name.
#include <string>

namespace Lumiscope {

enum MessageId {
  kMsgAppName = 1,
  kMsgCannotOpen = 100,
  kMsgCannotLoadMarkups = 101,
  kMsgCannotSaveMarkups = 102,
  kMsgModificationsRefused = 103,
  kMsgDistance = 104,
  kMsgMeasureHint = 105,
  kMsgCannotConvertPicture = 106,
  kMsgNoGraphics = 107,
};

// The text, or empty when the resource or the number is missing.
std::wstring Message(int id);
// The text followed by ": " and the detail (only the detail without a text).
std::wstring MessageWith(int id, const std::wstring& detail);

}  // namespace Lumiscope
