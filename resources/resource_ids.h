// Identifiers shared by the resource script and the code.
#pragma once
#define IDM_EXIT 40001
#define IDM_HELP_CONTENTS 40002
