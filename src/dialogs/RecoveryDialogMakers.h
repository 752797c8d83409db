// Hands the shell the makers of the recovery dialogs (app/RecoveryDialogs.h). The program's entry
// calls it once before the frame is made; GUI tests call it where they drive the scan commands.
#pragma once

void InstallRecoveryDialogs();
