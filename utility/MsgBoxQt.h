// The message box answerer of the windowed program: a real, modal dialog.
#pragma once

void InstallQtMsgBox();
