// Identifiers shared by the resource script and the code.
#pragma once
// Main window menu (107).
#define IDM_EXIT 40001
#define IDM_EXAMINE_LIST 40002
#define IDM_GENERATE_LIST 40003
#define IDM_SHOW_FOLDER 40004
#define IDM_INTERNET_UPDATE 40005
#define IDM_UPDATE_SETTINGS 40006
#define IDM_ADVANCED 40010
#define IDM_SHOW_LOG 40011
#define IDM_ABOUT 40020
#define IDM_HELP_CONTENTS 40021

// About box.
#define IDD_ABOUT 102
#define IDB_ABOUT 10
#define IDC_ABOUT_VERSION 1014
#define IDC_ABOUT_NOTICE 1015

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
