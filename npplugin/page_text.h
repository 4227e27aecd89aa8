// What the plug-in makes of the page's texts and says back to it: script
// string literals for the page callbacks, the page's origin, and the
// locations a page may open.
#pragma once
#include <string>

// The text as the content of a JavaScript string literal (either quote),
// such that the page's script receives exactly the text: quotes,
// backslashes, control characters, the two line separators, lone
// surrogates, "</" (which would end a script block) and "%" (browsers
// percent-decode "JavaScript:" URLs before running them) are escaped.
std::wstring EscapeScriptString(const std::wstring& text);

// scheme "://" authority of a URL, the scheme in lower case; empty when
// the text has no scheme.
std::wstring PageOrigin(const std::wstring& url);

// A location a page asks us to open, resolved against the page's URL. Web
// locations are parsed as URLs (scheme and host in any case, "." and ".."
// segments, also percent-escaped, taken out as URLs take them) and come back
// in their plain form. Pages served over http(s), and pages of any other or
// unknown origin, reach only http(s) locations; a page from a local file
// (file:) reaches http(s) and the files of its own folder and below, as the
// file system resolves them (no way out through "..", links, shares or
// devices). Refused: false, with the reason in *why.
bool ResolvePageLocation(const std::wstring& pageUrl, const std::wstring& location, std::wstring* resolved,
                         std::wstring* why);

// A markups file a page names: only a local page has one, as a local path
// confined as above. Refused for every other page.
bool ResolvePageFile(const std::wstring& pageUrl, const std::wstring& location, std::wstring* resolved,
                     std::wstring* why);
