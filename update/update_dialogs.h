// The dialogs of an update run: product selection, file lists, announcements
// and the OK/Cancel confirmation. Main thread only; each is modal and owned by
// the progress window, else the main window.
#pragma once
#include <windows.h>

#include <string>

#include "update/update_list.h"

// Dialog 106 on the update list: untick a product to leave it out. 1 for
// "Download", another value otherwise.
int SelectProducts(UpdateList& list);
// Dialog 108 with the caption and the text.
void ShowFileList(const std::wstring& caption, const std::wstring& text);
// A list that the progress window's Help request shows while it is
// published (the confirmation's "Help"); an empty caption withdraws it.
void PublishFileList(const std::wstring& caption, const std::wstring& text);
// Shows the published list owned by `owner`; false when none is published or
// one is already on screen.
bool ShowPublishedList(HWND owner);
// Dialog 109: the record's messages one after another; a ticked "Don't show
// this message again" adds the id to the record's shown-messages text.
void ShowAnnouncements(ProductUpdate& record);
// Dialog 112: true on OK.
bool ConfirmDialog(const std::wstring& text);
