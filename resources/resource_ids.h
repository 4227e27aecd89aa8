// Identifiers shared by the resource script and the code.
#pragma once
#define IDM_EXIT 40001
#define IDM_HELP_CONTENTS 40002

// The modeless "File Download" dialog shown while files are fetched.
#define IDD_FILE_DOWNLOAD 105
#define IDC_DOWNLOAD_TEXT 1001
#define IDC_DOWNLOAD_BAR 1002

// Dialogs of the update run.
#define IDD_SELECT_PRODUCTS 106
#define IDC_PRODUCT_LIST 1003
#define IDC_SELECT_ALL 1006
#define IDC_DESELECT_ALL 1007
#define IDD_FILE_LIST 108
#define IDC_FILE_LIST_TEXT 1009
#define IDD_ANNOUNCEMENT 109
#define IDC_DONT_SHOW_AGAIN 1010
#define IDC_ANNOUNCEMENT_TEXT 1011
#define IDC_ANNOUNCEMENT_DOWNLOAD 1022
#define IDD_CONFIRM 112
#define IDC_CONFIRM_TEXT 1021
