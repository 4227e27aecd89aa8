// Identifiers shared by the resource script and the code.
#pragma once
#define IDM_EXIT 40001
#define IDM_HELP_CONTENTS 40002

// The modeless "File Download" dialog shown while files are fetched.
#define IDD_FILE_DOWNLOAD 105
#define IDC_DOWNLOAD_TEXT 1001
#define IDC_DOWNLOAD_BAR 1002
